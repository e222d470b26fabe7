/*
 * Simulates a windowed application shell in memory, so that code written against a platform
 * backend can run with no real windows or dialogs. A typical operation takes mutex_, logs a line,
 * looks for a planned failure and then reads or changes the stored state. Effects that a real
 * shell delivers later, such as page loads, closings and dialog answers, are queued as jobs, and
 * nothing happens until drain() runs them, either from run() or called directly. Listeners, jobs
 * and callbacks run with mutex_ released, because they may call back into the backend and take it
 * again. Accessors return copies, so a caller can inspect results while other threads go on
 * posting.
 */
#include "quorvane/platform/testing/test_backend.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quorvane::platform::testing {
namespace {

// Writes alpha last, after red, green and blue. Red 255, green 128, blue 0 and alpha 255 give
// "#ff8000ff", which is the form the background operations leave in the log.
std::string hex(Colour colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", colour.red, colour.green, colour.blue, colour.alpha);
    return text;
}

std::string no_window(const std::string& label) { return "no window with the label `" + label + "`"; }

}  // namespace

std::vector<std::string> TestBackend::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// Stays empty until prepare() succeeds. A planned failure makes prepare() return before it stores
// the setup, although the attempt is still logged.
std::optional<AppSetup> TestBackend::prepared() const {
    std::lock_guard lock(mutex_);
    return setup_;
}

bool TestBackend::loop_started() const {
    std::lock_guard lock(mutex_);
    return loop_started_;
}

// Plans a failure that the operation returns as an error value. The label may be "*" to cover
// every label. A second plan for the same operation and label replaces the first, and a plan stays
// in force after it is hit, because injected() removes nothing.
void TestBackend::fail(const std::string& operation, const std::string& label, const std::string& error) {
    std::lock_guard lock(mutex_);
    failures_[{operation, label}] = Failure{error, false};
}

// Shares the table used by fail(), so the two overwrite each other for the same key. The flag
// makes injected() throw a std::runtime_error instead of returning the text.
void TestBackend::throw_from(const std::string& operation, const std::string& label, const std::string& what) {
    std::lock_guard lock(mutex_);
    failures_[{operation, label}] = Failure{what, true};
}

// Affects windows created from now on. Each window copies the value in create_window(), so windows
// already open keep what they have.
void TestBackend::set_default_appearance(Appearance appearance) {
    std::lock_guard lock(mutex_);
    default_appearance_ = appearance;
}

void TestBackend::emit(const std::string& label, const WindowEvent& event) {
    // The listeners are copied under the lock and called after it is released. A listener can then
    // call listen() or close_window() without blocking on mutex_ or disturbing this loop; one
    // added during the loop does not receive the current event.
    std::vector<WindowEventListener> listeners;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end()) return;
        // Stored before any listener runs, so a listener that asks appearance() for this window
        // reads the new value.
        if (event.kind == WindowEvent::Kind::AppearanceChanged) found->second.appearance = event.appearance;
        listeners = found->second.listeners;
    }
    for (const auto& listener : listeners) listener(event);
}

// Changes the address that current_url() reports, with no log line and no event. An unknown label
// is ignored.
void TestBackend::navigate(const std::string& label, const std::string& url) {
    std::lock_guard lock(mutex_);
    if (auto found = windows_.find(label); found != windows_.end()) found->second.url = url;
}

std::optional<TestWindow> TestBackend::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::nullopt;
    return found->second;
}

// Runs jobs in the order they were posted until the queue is empty, including those that running
// jobs add. It does not wait for more work, so a job that always posts another would keep it from
// returning.
void TestBackend::drain() {
    for (;;) {
        Job job;
        {
            // The lock covers just the removal of one job. Holding it while the job runs would
            // block any job that posts another or calls the backend.
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A job that throws is reported on stderr and the loop goes on, so one failure does not
        // strand the jobs queued behind it.
        try {
            job();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "main-thread job failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "main-thread job failed: unknown error\n");
        }
    }
}

// Expects mutex_ to be held by the caller and does not lock it. A plan for the exact label is
// tried before the "*" plan, so with both set for "print", a window with its own plan gets that
// text and the others get the general one. When it throws, the caller's lock_guard releases the
// mutex as the stack unwinds.
std::optional<std::string> TestBackend::injected(const std::string& operation, const std::string& label) const {
    for (const auto& key : {std::pair{operation, label}, std::pair{operation, std::string("*")}}) {
        auto found = failures_.find(key);
        if (found == failures_.end()) continue;
        if (found->second.thrown) throw std::runtime_error(found->second.text);
        return found->second.text;
    }
    return std::nullopt;
}

// Appends without locking, so the caller must already hold mutex_. Operations call it before
// injected(), which is why failed attempts show up in the log too.
void TestBackend::record(std::string line) const { log_.push_back(std::move(line)); }

Result<> TestBackend::prepare(const AppSetup& setup) {
    std::lock_guard lock(mutex_);
    record("prepare");
    if (auto error = injected("prepare", "*")) return std::unexpected(*error);
    setup_ = setup;
    return {};
}

int TestBackend::run(std::function<void()> on_ready) {
    {
        std::lock_guard lock(mutex_);
        record("run");
        loop_started_ = true;
    }
    // Runs before the queue is drained, so jobs posted by on_ready are carried out in this same
    // run. It is called unlocked because it may create windows, and an exception from it leaves
    // run() without draining.
    on_ready();
    drain();
    return 0;
}

void TestBackend::post(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
}

Result<> TestBackend::create_window(const WindowSettings& settings) {
    std::lock_guard lock(mutex_);
    record("create_window " + settings.label);
    // The planned failure is checked before the duplicate label, so it wins when both apply, and
    // no window is stored.
    if (auto error = injected("create_window", settings.label)) return std::unexpected(*error);
    // A window that is closing still counts here. Its label becomes free when finish_closing()
    // erases it, not when close_window() returns.
    if (windows_.contains(settings.label)) {
        return std::unexpected("a window with the label `" + settings.label + "` already exists");
    }
    TestWindow window;
    window.settings = settings;
    window.url = settings.url;
    window.title = settings.title;
    window.appearance = default_appearance_;
    windows_.emplace(settings.label, std::move(window));
    // Like a real page, it loads once the event loop has turned.
    jobs_.push_back([this, label = settings.label] {
        {
            // This lock must end before emit(), which takes mutex_ itself. A returned "page_load"
            // failure drops the event silently, while a thrown one ends the job and is printed by
            // drain(). The plan is looked up when the job runs, so it can still be set after
            // create_window() returns.
            std::lock_guard held(mutex_);
            if (injected("page_load", label)) return;
        }
        emit(label, {WindowEvent::Kind::PageLoaded});
    });
    return {};
}

std::vector<std::string> TestBackend::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_) labels.push_back(label);
    return labels;
}

// Like a real shell, closing completes later, on the main thread: the close
// request is handled on one later turn and the window goes on the turn after
// that, so a job posted right after asking still finds the window there and
// its label in use. Asking again while it closes changes nothing.
Result<> TestBackend::close_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    record("close_window " + label);
    if (auto error = injected("close_window", label)) return std::unexpected(*error);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(no_window(label));
    // The flag keeps a second request from queuing a second closing, so the Closed event is sent
    // once for this window. The repeated request still succeeds and is logged.
    if (!found->second.closing) {
        found->second.closing = true;
        // Two nested jobs give the two turns. If a caller posts B right after this, the queue is
        // [close, B]; running close appends the final step, giving [B, finish], so B still finds
        // the window.
        jobs_.push_back([this, label] { post([this, label] { finish_closing(label); }); });
    }
    return {};
}

void TestBackend::finish_closing(const std::string& label) {
    std::vector<WindowEventListener> listeners;
    {
        std::lock_guard lock(mutex_);
        auto found = windows_.find(label);
        if (found == windows_.end() || !found->second.closing) return;
        // The listeners are moved out first because erasing the window would destroy them before
        // they could be told.
        listeners = std::move(found->second.listeners);
        windows_.erase(found);
        record("closed " + label);
    }
    // By now the window is gone and the lock is free, so a listener may create a new window with
    // the same label.
    for (const auto& listener : listeners) listener({WindowEvent::Kind::Closed});
}

// Honours planned failures but leaves no log line, as does appearance(), so reading state does not
// add to the log.
Result<std::string> TestBackend::current_url(const std::string& label) const {
    std::lock_guard lock(mutex_);
    if (auto error = injected("current_url", label)) return std::unexpected(*error);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(no_window(label));
    return found->second.url;
}

Result<> TestBackend::set_title(const std::string& label, const std::string& text) {
    std::lock_guard lock(mutex_);
    record("set_title " + label + " " + text);
    if (auto error = injected("set_title", label)) return std::unexpected(*error);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(no_window(label));
    found->second.title = text;
    return {};
}

Result<Appearance> TestBackend::appearance(const std::string& label) const {
    std::lock_guard lock(mutex_);
    if (auto error = injected("appearance", label)) return std::unexpected(*error);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(no_window(label));
    return found->second.appearance;
}

Result<> TestBackend::set_window_background(const std::string& label, Colour colour) {
    std::lock_guard lock(mutex_);
    record("set_window_background " + label + " " + hex(colour));
    if (auto error = injected("set_window_background", label)) return std::unexpected(*error);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(no_window(label));
    found->second.window_background = colour;
    return {};
}

Result<> TestBackend::set_webview_background(const std::string& label, Colour colour) {
    std::lock_guard lock(mutex_);
    record("set_webview_background " + label + " " + hex(colour));
    if (auto error = injected("set_webview_background", label)) return std::unexpected(*error);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(no_window(label));
    found->second.webview_background = colour;
    return {};
}

Result<> TestBackend::evaluate_script(const std::string& label, const std::string& script) {
    std::lock_guard lock(mutex_);
    record("evaluate_script " + label);
    if (auto error = injected("evaluate_script", label)) return std::unexpected(*error);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(no_window(label));
    found->second.scripts.push_back(script);
    return {};
}

// The listener receives events emitted after this call. It is kept with the window and goes when
// the window closes, after being sent Closed.
Result<> TestBackend::listen(const std::string& label, WindowEventListener listener) {
    std::lock_guard lock(mutex_);
    record("listen " + label);
    if (auto error = injected("listen", label)) return std::unexpected(*error);
    auto found = windows_.find(label);
    if (found == windows_.end()) return std::unexpected(no_window(label));
    found->second.listeners.push_back(std::move(listener));
    return {};
}

// Answers are used in the order they were queued, one for each dialog that has no planned failure.
void TestBackend::queue_file_dialog_answer(FileDialogAnswer answer) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(std::move(answer));
}

std::vector<FileDialogRequest> TestBackend::file_dialogs() const {
    std::lock_guard lock(mutex_);
    return file_dialogs_;
}

std::vector<NotificationRequest> TestBackend::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

// Logs the request and checks that the window exists; no other state changes.
Result<> TestBackend::print(const std::string& label) {
    std::lock_guard lock(mutex_);
    record("print " + label);
    if (auto error = injected("print", label)) return std::unexpected(*error);
    if (!windows_.contains(label)) return std::unexpected(no_window(label));
    return {};
}

Result<> TestBackend::present_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    record("present_window " + label);
    if (auto error = injected("present_window", label)) return std::unexpected(*error);
    if (!windows_.contains(label)) return std::unexpected(no_window(label));
    return {};
}

void TestBackend::show_file_dialog(const FileDialogRequest& request,
                                   quorvane::UniqueFunction<void(FileDialogAnswer)> done) {
    // With no queued answer and no planned failure, the dialog succeeds with an empty optional,
    // meaning that no path was given.
    FileDialogAnswer answer = std::optional<std::string>{};
    {
        std::lock_guard lock(mutex_);
        record(request.kind == FileDialogKind::Save ? "save_dialog" : "open_dialog");
        file_dialogs_.push_back(request);
        // A planned failure takes precedence and leaves the queued answers in place for later
        // dialogs. If it throws, done is not called, but the request has already been logged and
        // stored.
        if (auto error = injected("file_dialog", "*")) {
            answer = std::unexpected(*error);
        } else if (!dialog_answers_.empty()) {
            answer = std::move(dialog_answers_.front());
            dialog_answers_.pop_front();
        }
    }
    // Like a real dialog, the answer comes later, from the event loop.
    post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void TestBackend::show_notification(const NotificationRequest& request, quorvane::UniqueFunction<void(Result<>)> done) {
    // Starts out as success, which is what done receives unless a failure was planned. A request
    // is added to notifications() just in the successful case.
    Result<> outcome;
    {
        std::lock_guard lock(mutex_);
        record("notify " + request.title);
        if (auto error = injected("notify", "*"))
            outcome = std::unexpected(*error);
        else
            notifications_.push_back(request);
    }
    post([done = std::move(done), outcome]() mutable { done(outcome); });
}

void TestBackend::queue_message_dialog_answer(Result<bool> answer) {
    std::lock_guard lock(mutex_);
    message_answers_.push_back(std::move(answer));
}

std::vector<MessageDialogRequest> TestBackend::message_dialogs() const {
    std::lock_guard lock(mutex_);
    return message_dialogs_;
}

std::size_t TestBackend::restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
}

// Swapping the stored step out under the lock means it can run at most once; a second call finds
// nothing and returns nullopt. The step itself runs unlocked, and its result is passed back.
std::optional<int> TestBackend::finish_restart() {
    std::optional<AfterLoop> next;
    {
        std::lock_guard lock(mutex_);
        next.swap(restart_next_);
    }
    if (!next) return std::nullopt;
    return (*next)();
}

void TestBackend::show_message_dialog(const MessageDialogRequest& request,
                                      quorvane::UniqueFunction<void(Result<bool>)> done) {
    // A successful answer of false, used when nothing is queued and no failure is planned.
    Result<bool> answer = false;
    {
        std::lock_guard lock(mutex_);
        MessageDialogRequest shown = request;
        // As on a real shell, a parent that is not open leaves the box free-standing.
        if (shown.parent && !windows_.contains(*shown.parent)) shown.parent.reset();
        record("message_dialog " + shown.title + (shown.parent ? " over " + *shown.parent : ""));
        message_dialogs_.push_back(std::move(shown));
        if (auto error = injected("message_dialog", "*")) {
            answer = std::unexpected(*error);
        } else if (!message_answers_.empty()) {
            answer = std::move(message_answers_.front());
            message_answers_.pop_front();
        }
        // Tests whether the answer is a value rather than an error, not whether it is true. A
        // dialog answered false therefore still holds its label until its job runs, and meanwhile
        // present_dialog() finds it and show_progress_window() refuses the label.
        if (answer && request.label) open_message_labels_.insert(*request.label);
    }
    post([this, label = request.label, done = std::move(done), answer = std::move(answer)]() mutable {
        // The label is released before done runs, so done may open another dialog under it. The
        // inner block also drops the mutex before that call.
        if (label) {
            std::lock_guard lock(mutex_);
            if (auto open = open_message_labels_.find(*label); open != open_message_labels_.end()) {
                open_message_labels_.erase(open);
            }
        }
        done(std::move(answer));
    });
}

std::vector<TestProgressWindow> TestBackend::progress_windows() const {
    std::lock_guard lock(mutex_);
    return progress_windows_;
}

bool TestBackend::press_cancel(const std::string& label) {
    std::function<void()> on_cancel;
    {
        std::lock_guard lock(mutex_);
        record("press_cancel " + label);
        // Closed windows remain in the list as history, hence the check on open. The last state
        // decides whether cancelling is possible, and states is never empty because
        // show_progress_window() stores the first one.
        for (const auto& window : progress_windows_) {
            if (window.open && window.request.label == label && window.states.back().cancellable) {
                on_cancel = window.on_cancel;
            }
        }
    }
    // False covers an unknown label, a closed window, a state that cannot be cancelled and an
    // empty callback alike.
    if (!on_cancel) return false;
    on_cancel();
    return true;
}

Result<> TestBackend::show_progress_window(const ProgressWindowRequest& request, std::function<void()> on_cancel) {
    std::lock_guard lock(mutex_);
    // Logs the parent as requested, even when the stored request loses it below because that
    // window is not open.
    record("show_progress_window " + request.label + (request.parent ? " over " + *request.parent : ""));
    if (auto error = injected("progress_window", request.label)) return std::unexpected(*error);
    // Message dialogs and progress windows share one set of labels. A closed progress window no
    // longer counts, so its label can be used again.
    const bool taken = open_message_labels_.contains(request.label) ||
                       std::ranges::any_of(progress_windows_, [&](const TestProgressWindow& window) {
                           return window.open && window.request.label == request.label;
                       });
    if (taken) return std::unexpected("a dialog with the label `" + request.label + "` is already open");
    ProgressWindowRequest shown = request;
    // As on a real shell, a parent that is not open leaves it free-standing.
    if (shown.parent && !windows_.contains(*shown.parent)) shown.parent.reset();
    progress_windows_.push_back({shown, {request.state}, std::move(on_cancel), true});
    return {};
}

// Adds to the history instead of replacing the state, so a test can see each step in order. It
// writes no log line and consults no planned failures.
Result<> TestBackend::update_progress_window(const std::string& label, const ProgressState& state) {
    std::lock_guard lock(mutex_);
    for (auto& window : progress_windows_) {
        if (window.open && window.request.label == label) {
            window.states.push_back(state);
            return {};
        }
    }
    return std::unexpected("no dialog with the label `" + label + "` is open");
}

Result<> TestBackend::close_progress_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    record("close_progress_window " + label);
    for (auto& window : progress_windows_) {
        if (window.open && window.request.label == label) {
            window.open = false;
            return {};
        }
    }
    return std::unexpected("no dialog with the label `" + label + "` is open");
}

Result<> TestBackend::present_dialog(const std::string& label) {
    std::lock_guard lock(mutex_);
    record("present_dialog " + label);
    if (auto error = injected("present_dialog", label)) return std::unexpected(*error);
    const bool open = open_message_labels_.contains(label) ||
                      std::ranges::any_of(progress_windows_, [&](const TestProgressWindow& window) {
                          return window.open && window.request.label == label;
                      });
    if (!open) return std::unexpected("no dialog with the label `" + label + "` is open");
    return {};
}

Result<> TestBackend::restart(AfterLoop next) {
    std::lock_guard lock(mutex_);
    record("restart");
    if (auto error = injected("restart", "*")) return std::unexpected(*error);
    // The counter is not lowered by finish_restart(), so one backend accepts a single restart. A
    // planned failure returns earlier and leaves the counter alone, so the restart can be tried
    // again.
    if (restarts_ > 0) return std::unexpected(std::string("a restart is already under way"));
    ++restarts_;
    restart_next_.emplace(std::move(next));
    return {};
}

void TestBackend::set_proxies(std::vector<std::string> proxies) {
    std::lock_guard lock(mutex_);
    proxies_ = std::move(proxies);
}

// The resolver captures this, so the backend must outlive it. Proxies and failures are read at
// each lookup, so later changes through set_proxies() take effect, and failures are keyed by the
// address in place of a window label.
ProxyResolver TestBackend::proxy_resolver() const {
    return [this](const std::string& address) -> Result<std::vector<std::string>> {
        std::lock_guard lock(mutex_);
        record("proxy_lookup " + address);
        if (auto error = injected("proxy_lookup", address)) return std::unexpected(*error);
        return proxies_;
    };
}

}  // namespace quorvane::platform::testing
