#include "formats/media/gst/gst_error_relay.hpp"

#include <memory>
#include <mutex>

#include "formats/media/gst/gst_handles.hpp"

namespace zanth_tessel::media::gst {
namespace {

// Owned by the relay bus (its sync handler's data), so by the element that holds that bus.
struct Relay {
    BusPtr to_bin;
    BusPtr past_bin;  // where the bin's own messages go
    GstElement* element;  // not held: it holds the relay
    std::mutex mutex;
    bool started = false;
    MessagePtr held;  // the first error posted before the element reached PAUSED
};

bool reached_paused(const Relay& relay, GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STATE_CHANGED ||
        GST_MESSAGE_SRC(message) != GST_OBJECT(relay.element))
        return false;
    GstState old_state, new_state, pending;
    gst_message_parse_state_changed(message, &old_state, &new_state, &pending);
    return new_state >= GST_STATE_PAUSED;
}

GstBusSyncReply relay_message(GstBus*, GstMessage* message, gpointer data) {
    auto& relay = *static_cast<Relay*>(data);
    MessagePtr copy;
    {
        std::lock_guard lock(relay.mutex);
        if (reached_paused(relay, message)) {
            relay.started = true;
            copy = std::move(relay.held);
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            if (relay.started)
                copy.reset(gst_message_copy(message));
            else if (!relay.held)
                relay.held.reset(gst_message_copy(message));
        }
    }
    gst_bus_post(relay.to_bin.get(), gst_message_ref(message));
    if (copy) gst_bus_post(relay.past_bin.get(), copy.release());
    return GST_BUS_DROP;
}

void free_relay(gpointer data) { std::unique_ptr<Relay> owned(static_cast<Relay*>(data)); }

// The bus the bin's own messages go to: its parent's child bus, or its own bus at the top.
GstBus* bus_past(GstBin* bin) {
    GstObject* parent = gst_object_get_parent(GST_OBJECT(bin));
    GstBus* bus = nullptr;
    if (parent && GST_IS_BIN(parent)) {
        GST_OBJECT_LOCK(parent);
        if (GST_BIN(parent)->child_bus) bus = GST_BUS(gst_object_ref(GST_BIN(parent)->child_bus));
        GST_OBJECT_UNLOCK(parent);
    } else {
        bus = gst_element_get_bus(GST_ELEMENT(bin));
    }
    if (parent) gst_object_unref(parent);
    return bus;
}

}  // namespace

void relay_errors(GstBin* bin, GstElement* element) {
    GstBus* child_bus = nullptr;
    GST_OBJECT_LOCK(bin);
    if (bin->child_bus) child_bus = GST_BUS(gst_object_ref(bin->child_bus));
    GST_OBJECT_UNLOCK(bin);
    BusPtr to_bin(child_bus), past_bin(bus_past(bin));
    if (!to_bin || !past_bin) return;
    auto relay = std::make_unique<Relay>();
    relay->to_bin = std::move(to_bin);
    relay->past_bin = std::move(past_bin);
    relay->element = element;
    BusPtr bus(gst_bus_new());
    gst_bus_set_sync_handler(bus.get(), relay_message, relay.release(), free_relay);
    gst_element_set_bus(element, bus.get());
}

}  // namespace zanth_tessel::media::gst
