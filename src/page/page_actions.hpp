// What pages may do on their own, outside the bridge: print, go full screen,
// navigate, open windows and download files. The backend asks before it lets
// a page do any of these, and the access policy answers: each action is tied
// to the grant that stands for it, so only pages the policy admits, in the
// windows it names, get it.
#pragma once

#include <string>

#include "access/access_policy.hpp"
#include "quorvane/platform/types.hpp"
#include "shell/app.hpp"

namespace quorvane {

// Print: the page holds the print grant ("plugin:webview|print").
// FullScreen: the page holds any grant at all.
// Navigate: the target is a web address (http, https, about, data, blob), or
// a page of the shell's own store while the window shows no page from the
// network; never file: or another application's scheme.
// OpenWindow and OpenInBrowser: the page holds any grant in its window and
// the target is an http, https or mailto address, which the backend then
// opens in the user's browser; pages get windows of the shell only through
// `open_report_window`.
// LeaveForLink: as OpenInBrowser, and the target is outside the app: the
// policy admits it to nothing in that window.
// A refused navigation or new window is written as one line to standard
// error.
bool decide_page_action(const AccessPolicy& policy, const platform::PageActionRequest& request);

// A download is written only where the user chooses: a download started by
// the top frame of a page that may save files (`save_text_file`) asks with
// the save dialog, as that command does; every other download is cancelled
// with one line on standard error, and so is one whose frame is unknown.
void on_download(const AppHandle& app, platform::DownloadRequest request);

}  // namespace quorvane
