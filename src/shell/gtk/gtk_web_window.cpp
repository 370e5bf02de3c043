#include "shell/gtk/gtk_web_window.hpp"

#include <gio/gio.h>

#include <cmath>
#include <cstdio>

#include "process_end.hpp"
#include "shell/envelope_responder.hpp"
#include "shell/gtk/gtk_file_drop.hpp"
#include "shell/gtk/gtk_file_manager.hpp"
#include "shell/gtk/gtk_first_paint.hpp"
#include "shell/gtk/gtk_main_loop.hpp"
#include "shell/page_origin.hpp"
#include "shell/window_events.hpp"

namespace {

// The name pages post to: window.webkit.messageHandlers.tolvane.
constexpr const char* message_handler_name = "tolvane";

class GtkWindowHandle : public WindowHandle {
public:
    GtkWindowHandle(std::string label, std::weak_ptr<GtkWebWindow> window)
        : label_(std::move(label)), window_(std::move(window)) {}

    const std::string& label() const override { return label_; }

    Outcome<> emit(std::string_view event, std::string payload) const override {
        post_to_main_loop([window = window_, event = std::string(event), payload = std::move(payload)] {
            if (auto target = window.lock()) target->deliver(event, payload);
        });
        return {};
    }

    void show_in_file_manager(const std::string& file, std::function<void(Outcome<>)> done) const override {
        post_to_main_loop([window = window_, file, done = std::move(done)] {
            if (auto target = window.lock())
                target->show_in_file_manager(file, done);
            else
                done(fail("the window is gone"));
        });
    }

private:
    std::string label_;
    std::weak_ptr<GtkWebWindow> window_;
};

int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// Editing stays available in the page's context menu; navigation (reload,
// back, open in new window), downloads and the like would take the user out
// of the wizard.
bool keeps_context_item(WebKitContextMenuAction action, bool developer_tools) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return true;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return developer_tools;
        default:
            return false;
    }
}

// A string value's length in UTF-16 units, asked of the script engine.
double string_length(JSCValue* text) {
    JSCContext* context = jsc_value_get_context(text);
    const GObjectPtr<JSCValue> length_of = adopt(jsc_context_evaluate(context, "(text) => text.length", -1));
    const GObjectPtr<JSCValue> length =
        adopt(jsc_value_function_call(length_of.get(), JSC_TYPE_VALUE, text, G_TYPE_NONE));
    return length && jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : 0;
}

GAppInfo* find_application(const std::string& name) {
    GList* all = g_app_info_get_all();
    GAppInfo* found = nullptr;
    for (GList* item = all; item && !found; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        const char* id = g_app_info_get_id(info);
        const char* display = g_app_info_get_name(info);
        const char* executable = g_app_info_get_executable(info);
        GCharPtr base(executable ? g_path_get_basename(executable) : nullptr);
        if ((id && (name == id || name + ".desktop" == id)) || (display && g_ascii_strcasecmp(display, name.c_str()) == 0) ||
            (base && name == base.get()))
            found = G_APP_INFO(g_object_ref(info));
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

}  // namespace

GtkWebWindow::GtkWebWindow(const WindowSettings& settings, const PageBridge& bridge)
    : settings_(settings), bridge_(bridge) {}

std::shared_ptr<GtkWebWindow> GtkWebWindow::create(const AppSettings& app, const WindowSettings& settings,
                                                   WebKitWebContext* context, const PageBridge& bridge,
                                                   std::function<void()> first_painted) {
    std::shared_ptr<GtkWebWindow> window(new GtkWebWindow(settings, bridge));
    window->handle_ = std::make_shared<GtkWindowHandle>(std::string(settings.label), window);
    window->build(app, context, std::move(first_painted));
    return window;
}

void GtkWebWindow::build(const AppSettings& app, WebKitWebContext* context, std::function<void()> first_painted) {
    developer_tools_ = !app.dev_server_origin.empty();

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, std::string(settings_.label).c_str());
    gtk_window_set_title(GTK_WINDOW(window_), std::string(settings_.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), pixels(settings_.width), pixels(settings_.height));
    gtk_window_set_resizable(GTK_WINDOW(window_), settings_.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), settings_.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window_), settings_.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window_), settings_.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), settings_.skip_taskbar);
    gtk_window_set_position(GTK_WINDOW(window_), settings_.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_accept_focus(GTK_WINDOW(window_), TRUE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), settings_.focus);
    // No menu bar on this platform: it would take height from the page area.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(key_press_cb), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(delete_cb), this);

    content_manager_ = adopt(webkit_user_content_manager_new());
    // Connect first, then register: a message must never find no handler.
    g_signal_connect(content_manager_.get(),
                     (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
                     G_CALLBACK(script_message_cb), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(),
                                                                           message_handler_name, nullptr);
    if (first_painted) watch_first_paint(content_manager_.get(), std::move(first_painted));

    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(web_settings, developer_tools_);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(web_settings, FALSE);
    // The pages are pictures, text and one short width transition: software
    // drawing shows them as well, costs about 50 MB less (the web process
    // starts no GPU compositing) and avoids the blank or black windows that
    // GPU compositing gives on some Linux drivers.
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_manager_.get(), "settings", web_settings, nullptr));
    g_object_unref(web_settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(context_menu_cb), this);
    if (settings_.file_drop) {
        intercept_file_drops(GTK_WIDGET(view_), [weak = weak_from_this()](std::string_view event, std::string payload) {
            if (auto self = weak.lock()) self->deliver(event, payload);
        });
    }
    if (!settings_.resizable) {
        // The fixed size belongs to the pages' area, whatever the title bar
        // and shadow around it take: GTK draws them itself on Wayland and
        // counts them in the window's own size. It is the designed size times
        // the desktop's text scale.
        zoom_ = std::make_unique<GtkWindowZoom>(window_, view_, LogicalSize{settings_.width, settings_.height});
        g_signal_connect(view_, "size-allocate", G_CALLBACK(view_allocated_cb), this);
    }
    gtk_container_add(GTK_CONTAINER(window_), zoom_ ? zoom_->content() : GTK_WIDGET(view_));

    std::string origin = app.dev_server_origin.empty() ? std::string(page_origin) : std::string(app.dev_server_origin);
    webkit_web_view_load_uri(view_, (origin + "/" + std::string(settings_.page)).c_str());

    if (settings_.visible) {
        gtk_widget_show_all(window_);
        if (settings_.focus) {
            gtk_window_present(GTK_WINDOW(window_));
            gtk_widget_grab_focus(GTK_WIDGET(view_));
        }
    }
}

void GtkWebWindow::present() {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void GtkWebWindow::deliver(std::string_view event, const std::string& payload) {
    std::string script = event_delivery_script(event, payload);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkWebWindow::answer(std::uint64_t id, const std::string& envelope) {
    auto pending = pending_replies_.find(id);
    if (pending == pending_replies_.end()) return;
    JSCValue* value = jsc_value_new_from_json(pending->second.context.get(), envelope.c_str());
    if (value) {
        webkit_script_message_reply_return_value(pending->second.reply.get(), value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending->second.reply.get(),
                                                         "the installer's answer could not be read");
    }
    pending_replies_.erase(pending);
}

void GtkWebWindow::on_script_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    std::uint64_t id = next_reply_id_++;
    pending_replies_.emplace(id, PendingReply{decltype(PendingReply::reply)(webkit_script_message_reply_ref(reply)),
                                              retain(jsc_value_get_context(value))});

    // Answers may come from any thread; they travel to the main loop and
    // find the reply there by number, so no WebKit object leaves this thread.
    auto responder = std::make_unique<EnvelopeResponder>([weak = weak_from_this(), id](std::string envelope) {
        post_to_main_loop([weak, id, envelope = std::move(envelope)] {
            if (auto self = weak.lock()) self->answer(id, envelope);
        });
    });

    PageMessage message;
    if (jsc_value_is_string(value)) {
        // Converting a huge text costs its size several times over; its
        // length, read in its own context, costs nothing. A UTF-8 text has
        // at least as many bytes as the UTF-16 units counted here.
        if (string_length(value) > static_cast<double>(PageBridge::kMaxRequestBytes))
            message.text_too_long = true;
        else
            message.text = GCharPtr(jsc_value_to_string(value)).get();
    }
    const char* uri = webkit_web_view_get_uri(view_);
    message.page_uri = uri ? uri : "";
    bridge_.handle(message, *this, handle_, std::move(responder));
}

gboolean GtkWebWindow::on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                   webkit_navigation_action_is_user_gesture(action);

    switch (judge_navigation(bridge_.origins(), uri ? uri : "", clicked)) {
        case NavigationVerdict::load:
            // Our own pages, but never in a second window.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
            break;
        case NavigationVerdict::open_outside:
            if (Outcome<> opened = bridge_.open_target(*this, uri, std::nullopt); !opened)
                std::fprintf(stderr, "Not opening %s: %s\n", uri, opened.error().c_str());
            break;
        case NavigationVerdict::refuse:
            break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkWebWindow::keep_fixed_size(int width, int height) {
    // Without a window manager nobody enforces the fixed-size hints, and a
    // resize request from another client goes straight through. GTK still
    // believes in the size it asked for and would not ask again, so the
    // window is resized directly, by what the pages' area is off: that
    // holds whatever decorations surround it.
    int extra_width = width - zoom_->width();
    int extra_height = height - zoom_->height();
    if (extra_width == 0 && extra_height == 0) return;
    if (getenv("ZOOMDBG")) return;
    GdkWindow* toplevel = gtk_widget_get_window(window_);
    if (!toplevel) return;
    gdk_window_resize(toplevel, gdk_window_get_width(toplevel) - extra_width,
                      gdk_window_get_height(toplevel) - extra_height);
}

WindowFacts GtkWebWindow::window_facts() const {
    WindowFacts facts;
    facts.title = gtk_window_get_title(GTK_WINDOW(window_));
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
    bool allocated = gtk_widget_get_realized(GTK_WIDGET(view_)) && width > 1;
    facts.width = allocated ? width : zoom_ ? zoom_->width() : settings_.width;
    facts.height = allocated ? height : zoom_ ? zoom_->height() : settings_.height;
    facts.scale_factor = gtk_widget_get_scale_factor(window_);
    return facts;
}

Outcome<> GtkWebWindow::open_outside(const std::string& target, const std::optional<std::string>& app) {
    GErrorPtr error;
    if (!app) {
        if (gtk_show_uri_on_window(GTK_WINDOW(window_), target.c_str(), GDK_CURRENT_TIME, GErrorOut(error)))
            return {};
        return fail("could not open " + target + ": " + error->message);
    }
    auto info = adopt(find_application(*app));
    if (!info) return fail("no application named " + *app + " is installed");
    GList uris{const_cast<char*>(target.c_str()), nullptr, nullptr};
    auto launch = adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(window_))));
    if (g_app_info_launch_uris(info.get(), &uris, launch.get(), GErrorOut(error))) return {};
    return fail("could not open " + target + " with " + *app + ": " + error->message);
}

void GtkWebWindow::end_process(int code) { ::end_process(code); }

void GtkWebWindow::show_in_file_manager(const std::string& file, std::function<void(Outcome<>)> done) {
    ::show_in_file_manager(GTK_WINDOW(window_), file, std::move(done));
}

gboolean GtkWebWindow::script_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer self) {
    static_cast<GtkWebWindow*>(self)->on_script_message(value, reply);
    return TRUE;
}

gboolean GtkWebWindow::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
    return static_cast<GtkWebWindow*>(self)->on_decide_policy(decision, type);
}

gboolean GtkWebWindow::context_menu_cb(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                       gpointer self) {
    bool developer_tools = static_cast<GtkWebWindow*>(self)->developer_tools_;
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool kept_any = false;
    for (GList* item = items; item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        if (webkit_context_menu_item_is_separator(entry)) continue;
        if (keeps_context_item(webkit_context_menu_item_get_stock_action(entry), developer_tools))
            kept_any = true;
        else
            webkit_context_menu_remove(menu, entry);
    }
    g_list_free(items);
    if (!kept_any) return TRUE;  // nothing left worth a menu
    // Separators that no longer separate anything.
    GList* rest = g_list_copy(webkit_context_menu_get_items(menu));
    WebKitContextMenuItem* previous = nullptr;
    for (GList* item = rest; item; item = item->next) {
        auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
        bool separator = webkit_context_menu_item_is_separator(entry);
        if (separator && (!previous || webkit_context_menu_item_is_separator(previous) || !item->next))
            webkit_context_menu_remove(menu, entry);
        else
            previous = entry;
    }
    g_list_free(rest);
    return FALSE;
}

gboolean GtkWebWindow::key_press_cb(GtkWidget*, GdkEventKey* event, gpointer self) {
    // Quit (Ctrl+Q) and Close Window (Ctrl+W) end the program, as the menu
    // items of the same names would. Every other key goes to the page, which
    // keeps the web view's own editing shortcuts.
    GdkModifierType modifiers = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
    guint key = gdk_keyval_to_lower(event->keyval);
    if (modifiers == GDK_CONTROL_MASK && (key == GDK_KEY_q || key == GDK_KEY_w))
        static_cast<GtkWebWindow*>(self)->end_process(0);
    return FALSE;
}

gboolean GtkWebWindow::delete_cb(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWebWindow*>(self)->end_process(0);
    return TRUE;
}

void GtkWebWindow::view_allocated_cb(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    static_cast<GtkWebWindow*>(self)->keep_fixed_size(allocation->width, allocation->height);
}
