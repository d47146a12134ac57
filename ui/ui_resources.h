#pragma once
// The bundle of pages and icons that glib-compile-resources builds from ui/ and assets/.
#include <gio/gio.h>

#ifdef __cplusplus
extern "C" {
#endif
GResource* zarn_ui_get_resource(void);
void zarn_ui_register_resource(void);
void zarn_ui_unregister_resource(void);
#ifdef __cplusplus
}
#endif
