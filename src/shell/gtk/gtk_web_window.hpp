#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shell/app_settings.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_window_zoom.hpp"
#include "shell/page_bridge.hpp"
#include "window_handle.hpp"

// One window of the installer: a fixed-size GtkWindow holding a web view
// that shows our own pages only, wired to the page bridge. Lives on the main
// thread; other threads reach it only through its WindowHandle.
class GtkWebWindow : public PageHost, public std::enable_shared_from_this<GtkWebWindow> {
public:
    // `first_painted`, when given, is called once the page has first shown
    // content (see gtk_first_paint.hpp).
    static std::shared_ptr<GtkWebWindow> create(const AppSettings& app, const WindowSettings& settings,
                                                WebKitWebContext* context, const PageBridge& bridge,
                                                std::function<void()> first_painted);

    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    // The handle host code gets for this window; usable from any thread.
    std::shared_ptr<WindowHandle> handle() const { return handle_; }

    // Hands an event to the page. Main thread only; other threads go through
    // handle().
    void deliver(std::string_view event, const std::string& payload);

    // Brings the window to the front, with the startup id of the start
    // that asked for it where there is one. Main thread only.
    void present();

    // Main thread only; other threads go through handle().
    void show_in_file_manager(const std::string& file, std::function<void(Outcome<>)> done);

    // PageHost
    WindowFacts window_facts() const override;
    Outcome<> open_outside(const std::string& target, const std::optional<std::string>& app) override;
    void end_process(int code) override;

private:
    struct ReplyUnref {
        void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
    };
    struct PendingReply {
        std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply;
        GObjectPtr<JSCContext> context;
    };

    GtkWebWindow(const WindowSettings& settings, const PageBridge& bridge);
    void build(const AppSettings& app, WebKitWebContext* context, std::function<void()> first_painted);

    // Main thread only.
    void answer(std::uint64_t id, const std::string& envelope);
    void on_script_message(JSCValue* value, WebKitScriptMessageReply* reply);
    gboolean on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void keep_fixed_size(int width, int height);

    static gboolean script_message_cb(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static gboolean context_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static gboolean key_press_cb(GtkWidget*, GdkEventKey*, gpointer);
    static gboolean delete_cb(GtkWidget*, GdkEvent*, gpointer);
    static void view_allocated_cb(GtkWidget*, GdkRectangle*, gpointer);

    WindowSettings settings_;
    const PageBridge& bridge_;
    bool developer_tools_ = false;
    GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<GtkWindowZoom> zoom_;  // a fixed-size window's size and zoom
    GObjectPtr<WebKitUserContentManager> content_manager_;
    std::shared_ptr<WindowHandle> handle_;
    std::map<std::uint64_t, PendingReply> pending_replies_;
    std::uint64_t next_reply_id_ = 1;
};
