#pragma once
// wlroots' data-control protocol (version 1), declared for libwayland's
// generic proxies: Debian ships no definition of it to generate code from,
// and its wire format is what the compositor must be spoken to in.
#include <wayland-client.h>

#include <cstdint>

namespace zarn::linux_clipboard::data_control {

inline constexpr const char* manager_name = "zwlr_data_control_manager_v1";

extern const wl_interface manager_interface;
extern const wl_interface device_interface;
extern const wl_interface source_interface;
extern const wl_interface offer_interface;

enum ManagerRequest : std::uint32_t { CreateDataSource = 0, GetDataDevice = 1, DestroyManager = 2 };
enum DeviceRequest : std::uint32_t { SetSelection = 0, DestroyDevice = 1 };
enum SourceRequest : std::uint32_t { Offer = 0, DestroySource = 1 };
enum OfferRequest : std::uint32_t { DestroyOffer = 1 };

// Events, in the order the protocol numbers them.
struct DeviceListener {
  void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*finished)(void* data, wl_proxy* device);
};
struct SourceListener {
  void (*send)(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd);
  void (*cancelled)(void* data, wl_proxy* source);
};
struct OfferListener {
  void (*offer)(void* data, wl_proxy* offer, const char* mime_type);
};

}  // namespace zarn::linux_clipboard::data_control
