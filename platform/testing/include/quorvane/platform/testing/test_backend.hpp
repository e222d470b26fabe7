// An in-process window shell for tests: it keeps windows as plain records,
// remembers everything the core asks of it, and can be told to fail. Where the
// core depends on it, it behaves like the real shells: posted jobs run later
// (when the test drains them, playing the main thread), closing a window
// completes on a later job, a new window's page loads on a later job, an
// exception thrown by a job ends there, and the proxy resolver answers from
// any thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvane/platform/backend.hpp"

namespace quorvane::platform::testing {

struct TestWindow {
    WindowSettings settings;
    std::string url;
    std::string title;
    Appearance appearance = Appearance::Light;
    std::optional<Colour> window_background;
    std::optional<Colour> webview_background;
    std::vector<std::string> scripts;
    std::vector<WindowEventListener> listeners;
    bool closing = false;  // asked to close; gone on a later job
};

struct TestProgressWindow {
    ProgressWindowRequest request;
    std::vector<ProgressState> states;  // what it showed, in order: the request's first
    std::function<void()> on_cancel;
    bool open = true;
};

class TestBackend final : public Backend {
public:
    // One line per request, such as "create_window main" or
    // "set_webview_background report #131715ff".
    std::vector<std::string> log() const;
    std::optional<AppSetup> prepared() const;
    bool loop_started() const;

    // Makes `operation` fail for `label` ("*": every label) with `error`.
    void fail(const std::string& operation, const std::string& label, const std::string& error);
    // Makes `operation` throw std::runtime_error(`what`) for `label`, as a
    // fault inside a real shell would.
    void throw_from(const std::string& operation, const std::string& label, const std::string& what);

    // Sets what `appearance` reports for windows created from now on.
    void set_default_appearance(Appearance appearance);

    // Reports an event from `label` to its listeners, on the calling thread.
    // (A new window's page reports `PageLoaded` by itself, on a later job,
    // unless `fail("page_load", label, ...)` keeps it from loading.)
    void emit(const std::string& label, const WindowEvent& event);

    // The page in `label` moves to `url` (as by in-page navigation).
    void navigate(const std::string& label, const std::string& url);

    // A copy of the window's record, if it is open.
    std::optional<TestWindow> window(const std::string& label) const;

    // Runs posted jobs until none is left. `run` does this once its on_ready
    // has run and then returns; tests call it to play the main thread. A job
    // that throws is reported on standard error, as a real shell's event loop
    // would, and the next one runs.
    void drain();

    // Answers for the next file dialogs, in order; a dialog without a queued
    // answer is cancelled.
    void queue_file_dialog_answer(FileDialogAnswer answer);
    std::vector<FileDialogRequest> file_dialogs() const;
    // The notifications shown so far; a test clicks one by calling its
    // `on_click` (on the thread that plays the main thread).
    std::vector<NotificationRequest> notifications() const;

    // Answers for the next message boxes, in order; a box without a queued
    // answer is closed without pressing the accept button (false).
    void queue_message_dialog_answer(Result<bool> answer);
    std::vector<MessageDialogRequest> message_dialogs() const;
    // The progress windows shown so far, closed ones too, in order.
    std::vector<TestProgressWindow> progress_windows() const;
    // Presses "Cancel" in the open progress window of `label`, on the calling
    // thread (the test plays the main thread); false when none is open or its
    // state is not cancellable.
    bool press_cancel(const std::string& label);

    // How many restarts were asked for (a second one is refused, as a real
    // shell refuses it). The test backend keeps `next` and ends nothing;
    // `finish_restart` plays the end of `run`: calls `next` and answers its
    // exit status (nothing when no restart was asked for).
    std::size_t restarts() const;
    std::optional<int> finish_restart();

    // What the proxy resolver answers for every address from now on; until
    // then {"direct://"}, as for a desktop without proxy settings. Each
    // lookup is logged as "proxy_lookup <address>";
    // `fail("proxy_lookup", <address or "*">, error)` makes it fail.
    void set_proxies(std::vector<std::string> proxies);

    Result<> prepare(const AppSetup& setup) override;
    int run(std::function<void()> on_ready) override;
    void post(Job job) override;
    Result<> create_window(const WindowSettings& settings) override;
    std::vector<std::string> window_labels() const override;
    Result<> close_window(const std::string& label) override;
    Result<std::string> current_url(const std::string& label) const override;
    Result<> set_title(const std::string& label, const std::string& title) override;
    Result<Appearance> appearance(const std::string& label) const override;
    Result<> set_window_background(const std::string& label, Colour colour) override;
    Result<> set_webview_background(const std::string& label, Colour colour) override;
    Result<> evaluate_script(const std::string& label, const std::string& script) override;
    Result<> listen(const std::string& label, WindowEventListener listener) override;
    Result<> print(const std::string& label) override;
    Result<> present_window(const std::string& label) override;
    void show_file_dialog(const FileDialogRequest& request,
                          quorvane::UniqueFunction<void(FileDialogAnswer)> done) override;
    void show_notification(const NotificationRequest& request, quorvane::UniqueFunction<void(Result<>)> done) override;
    void show_message_dialog(const MessageDialogRequest& request,
                             quorvane::UniqueFunction<void(Result<bool>)> done) override;
    Result<> show_progress_window(const ProgressWindowRequest& request, std::function<void()> on_cancel) override;
    Result<> update_progress_window(const std::string& label, const ProgressState& state) override;
    Result<> close_progress_window(const std::string& label) override;
    Result<> present_dialog(const std::string& label) override;
    Result<> restart(AfterLoop next) override;
    ProxyResolver proxy_resolver() const override;

private:
    struct Failure {
        std::string text;
        bool thrown = false;
    };
    // The injected failure's text for `operation` on `label`, if any; throws
    // instead when it was set by `throw_from`.
    std::optional<std::string> injected(const std::string& operation, const std::string& label) const;
    void record(std::string line) const;
    void finish_closing(const std::string& label);

    mutable std::mutex mutex_;
    mutable std::vector<std::string> log_;
    std::map<std::pair<std::string, std::string>, Failure> failures_;
    std::map<std::string, TestWindow> windows_;
    std::deque<Job> jobs_;
    std::optional<AppSetup> setup_;
    std::deque<FileDialogAnswer> dialog_answers_;
    std::vector<FileDialogRequest> file_dialogs_;
    std::vector<NotificationRequest> notifications_;
    std::deque<Result<bool>> message_answers_;
    std::vector<MessageDialogRequest> message_dialogs_;
    std::multiset<std::string> open_message_labels_;  // labelled boxes not answered yet
    std::vector<TestProgressWindow> progress_windows_;
    std::size_t restarts_ = 0;
    std::optional<AfterLoop> restart_next_;
    std::vector<std::string> proxies_{direct_proxy};
    Appearance default_appearance_ = Appearance::Light;
    bool loop_started_ = false;
};

}  // namespace quorvane::platform::testing
