// One program per user session: the first launch owns the application's name
// on the session bus (GApplication), later launches hand their request to it
// through the name and end.
#include <gio/gio.h>

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "bus_notifier.h"
#include "platform/instance.h"

namespace zarn::platform {
namespace {

constexpr const char* application_id = "app.zarn.screenzarn";

// Used in both directions: a later launch looks up the name to send, and the running one turns the
// name it receives back into the request.
struct RequestAction {
  InstanceRequest request;
  const char* name;
};
constexpr std::array<RequestAction, 6> request_actions{{
    {InstanceRequest::Show, "show"},
    {InstanceRequest::Area, "area"},
    {InstanceRequest::Full, "full"},
    {InstanceRequest::Annotate, "annotate"},
    {InstanceRequest::Video, "video"},
    {InstanceRequest::Text, "text"},
}};

const char* action_name(InstanceRequest request) {
  for (const auto& action : request_actions) {
    if (action.request == request) return action.name;
  }
  // A request without an entry in the table falls back to showing the program.
  return "show";
}

std::filesystem::path picture_folder() {
  return std::filesystem::path(g_get_user_runtime_dir()) / application_id / "notifications";
}

// The running side of the session. Activations, named actions and clicks on a notification all end
// in deliver, which passes them to the handler or keeps them until there is one.
class GioInstance final : public Instance {
 public:
  // `application` is null when there is no session bus.
  explicit GioInstance(GApplication* application)
      : application_(application),
        notifier_(application != nullptr ? g_application_get_dbus_connection(application) : nullptr, picture_folder(),
                  [this] { deliver({InstanceRequest::Show}); }) {
    // Without an application there is nothing to listen to; the notifier then got a null
    // connection and shows nothing.
    if (application_ == nullptr) return;
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
    for (const auto& request_action : request_actions) {
      // A capture carries the seconds of its countdown.
      const GVariantType* parameter = request_action.request == InstanceRequest::Show ? nullptr : G_VARIANT_TYPE_UINT32;
      GSimpleAction* action = g_simple_action_new(request_action.name, parameter);
      g_signal_connect(action, "activate", G_CALLBACK(on_action), this);
      g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
      // The action map holds its own reference, which keeps the action alive.
      g_object_unref(action);
    }
  }
  ~GioInstance() override {
    // Drops the reference taken over from claim_instance. The notifier holds its own on the
    // connection, so it can still unsubscribe when it is destroyed after this.
    if (application_ != nullptr) g_object_unref(application_);
  }

  void set_request_handler(std::function<void(TimedRequest)> handler) override {
    handler_ = std::move(handler);
    // Requests that came early are replayed in order of arrival. The list is emptied first, and
    // handler_ is already set, so a request arriving during the replay goes straight to the
    // handler.
    for (TimedRequest request : std::exchange(waiting_, {})) handler_(request);
  }

  Notifier& notifier() override { return notifier_; }

 private:
  void deliver(TimedRequest request) {
    if (handler_) {
      handler_(request);
    } else {
      waiting_.push_back(request);
    }
  }

  static void on_activate(GApplication*, gpointer self) {
    static_cast<GioInstance*>(self)->deliver({InstanceRequest::Show});
  }

  // An "area" action with parameter 3 is delivered as Area with a delay of 3 seconds; an action
  // without a parameter has a delay of 0.
  static void on_action(GSimpleAction* action, GVariant* parameter, gpointer self) {
    const char* name = g_action_get_name(G_ACTION(action));
    const std::uint32_t delay = parameter != nullptr ? g_variant_get_uint32(parameter) : 0;
    for (const auto& request_action : request_actions) {
      if (g_strcmp0(name, request_action.name) == 0)
        static_cast<GioInstance*>(self)->deliver({request_action.request, delay});
    }
  }

  GApplication* application_;
  linux_instance::BusNotifier notifier_;
  std::function<void(TimedRequest)> handler_;
  std::vector<TimedRequest> waiting_;
};

// Show travels as a plain activation and arrives in on_activate; the others travel as named
// actions with their delay and arrive in on_action.
void hand_over(GApplication* application, TimedRequest request) {
  if (request.request == InstanceRequest::Show) {
    g_application_activate(application);
  } else {
    g_action_group_activate_action(G_ACTION_GROUP(application), action_name(request.request),
                                   g_variant_new_uint32(request.delay_seconds));
  }
  // The call is queued on the connection; it must leave before this launch ends.
  g_dbus_connection_flush_sync(g_application_get_dbus_connection(application), nullptr, nullptr);
}

}  // namespace

// Registering decides the role: the owner of the name gets an Instance, a later launch passes its
// request on and gets none. The request is used only for that handover; a caller told Running has
// to carry out its own.
std::expected<InstanceClaim, std::string> claim_instance(TimedRequest request) {
  GApplication* application = g_application_new(application_id, G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    // No session bus: this launch runs on its own, as programs did before.
    std::fprintf(stderr, "Screen ZARN: running without the session bus (%s); another launch will not find this one.\n",
                 error->message);
    g_clear_error(&error);
    g_object_unref(application);
    return InstanceClaim{InstanceRole::Running, std::make_unique<GioInstance>(nullptr)};
  }
  if (g_application_get_is_remote(application)) {
    hand_over(application, request);
    g_object_unref(application);
    return InstanceClaim{InstanceRole::HandedOver, nullptr};
  }
  // The new instance takes over the reference to the application, which the other two paths drop
  // themselves.
  return InstanceClaim{InstanceRole::Running, std::make_unique<GioInstance>(application)};
}

}  // namespace zarn::platform
