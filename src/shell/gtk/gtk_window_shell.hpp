#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_web_window.hpp"
#include "platform/unix/instance_lock.hpp"
#include "shell/page_bridge.hpp"
#include "shell/window_shell.hpp"

// The Linux window shell: GTK 3 windows with WebKitGTK 4.1 web views.
class GtkWindowShell : public WindowShell {
public:
    std::string_view name() const override { return "WebKitGTK"; }
    Outcome<InstanceStart> start_instance(const AppSettings& settings) override;
    void set_command_handler(CommandHandler handler) override { handler_ = std::move(handler); }
    void on_first_paint(std::function<void(std::string_view)> listener) override {
        first_paint_ = std::move(listener);
    }
    Failure run(const AppSettings& settings, std::span<const PageFile> pages, OpenTargetPattern open_target) override;
    Outcome<> emit(std::string_view window_label, std::string_view event, std::string payload) override;
    [[noreturn]] void exit(int code) override;

private:
    static void activated_cb(GApplication*, gpointer self);

    CommandHandler handler_ = no_command_handler();
    std::function<void(std::string_view)> first_paint_;
    std::unique_ptr<PageBridge> bridge_;
    GObjectPtr<WebKitWebContext> context_;
    std::vector<std::shared_ptr<GtkWebWindow>> windows_;  // main thread
    // This start's claim to be the only one, held until the process ends:
    // the application's name on the session bus, or the lock where there is
    // no bus.
    GObjectPtr<GtkApplication> application_;
    std::optional<InstanceLock> instance_lock_;

    // Held only for the lookup: emit() copies the handle out and sends unlocked.
    std::mutex handles_mutex_;  // emit() comes from any thread
    // std::less<> lets emit() search by string_view without building a string.
    std::map<std::string, std::shared_ptr<WindowHandle>, std::less<>> handles_;
};
