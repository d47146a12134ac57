/*
 * Describes the data-control messages in the tables from which libwayland encodes requests and
 * decodes events. A message's place in its array is its number on the wire, so the order has to
 * match the enums and listener structs in the header, and the counts given in each wl_interface
 * have to match the arrays.
 */
#include "clipboard/data_control_protocol.h"

namespace zarn::linux_clipboard::data_control {
namespace {

// Two nulls, because the longest signature that uses it, "sh", has two arguments.
const wl_interface* no_types[] = {nullptr, nullptr};
const wl_interface* create_source_types[] = {&source_interface};
const wl_interface* get_device_types[] = {&device_interface, &wl_seat_interface};
const wl_interface* selection_types[] = {&source_interface};
const wl_interface* offer_types[] = {&offer_interface};

// In a signature n is a new object, o an object, s a string and h a descriptor; ? allows null.
const wl_message manager_requests[] = {
    {"create_data_source", "n", create_source_types},
    {"get_data_device", "no", get_device_types},
    {"destroy", "", no_types},
};
const wl_message device_requests[] = {
    {"set_selection", "?o", selection_types},
    {"destroy", "", no_types},
};
const wl_message device_events[] = {
    {"data_offer", "n", offer_types},
    {"selection", "?o", offer_types},
    {"finished", "", no_types},
};
const wl_message source_requests[] = {
    {"offer", "s", no_types},
    {"destroy", "", no_types},
};
const wl_message source_events[] = {
    {"send", "sh", no_types},
    {"cancelled", "", no_types},
};
const wl_message offer_requests[] = {
    {"receive", "sh", no_types},
    {"destroy", "", no_types},
};
const wl_message offer_events[] = {
    {"offer", "s", no_types},
};

}  // namespace

const wl_interface manager_interface = {manager_name, 1, 3, manager_requests, 0, nullptr};
const wl_interface device_interface = {"zwlr_data_control_device_v1", 1, 2, device_requests, 3, device_events};
const wl_interface source_interface = {"zwlr_data_control_source_v1", 1, 2, source_requests, 2, source_events};
const wl_interface offer_interface = {"zwlr_data_control_offer_v1", 1, 2, offer_requests, 1, offer_events};

}  // namespace zarn::linux_clipboard::data_control
