// The shell's own page in place of one that cannot be shown: the product's
// name, what went wrong in plain words, and a button that loads the address
// again. A backend shows it with no address of the network (so the page has
// no rights of the hosted app), in the window's appearance.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/platform/types.hpp"

namespace quorvane::platform {

struct ErrorPage {
    std::string product_name;
    std::string reason;   // describe(...) of load_recovery.hpp
    std::string hint;     // a second line, may be empty
    std::string button;   // "Try Again" or "Reload"
    std::string address;  // what the button loads: an http or https address
    Appearance appearance = Appearance::Light;
    std::string extra_script;  // test builds only: a script the page runs
};

inline constexpr const char* try_again_label = "Try Again";
inline constexpr const char* reload_label = "Reload";

// Text for HTML element content and quoted attribute values.
inline std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The button is a plain link, so it works with scripts switched off; only an
// http or https address gets one.
inline std::string error_page_html(const ErrorPage& page) {
    const bool dark = page.appearance == Appearance::Dark;
    const std::string_view background = dark ? "#1f1f22" : "#f5f5f7";
    const std::string_view text = dark ? "#ececef" : "#1d1d1f";
    const std::string_view muted = dark ? "#a1a1a8" : "#5f5f66";
    const std::string_view accent = dark ? "#4d8df7" : "#0a62d6";
    const bool linkable = page.address.starts_with("https://") || page.address.starts_with("http://");
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    html += "<meta name=\"color-scheme\" content=\"";
    html += dark ? "dark" : "light";
    html += "\"><title>" + html_escaped(page.product_name) + "</title><style>";
    html += "html,body{margin:0;height:100%;}";
    html += "body{display:flex;align-items:center;justify-content:center;font:15px/1.5 system-ui,sans-serif;";
    html += "background:" + std::string(background) + ";color:" + std::string(text) + ";}";
    html += "main{max-width:32em;padding:2em;text-align:center;}";
    html += "h1{font-size:1.4em;font-weight:600;margin:0 0 .8em;}";
    html += "p{margin:0 0 .6em;}.hint{color:" + std::string(muted) + ";}";
    html += ".button{display:inline-block;margin-top:1.2em;padding:.5em 1.4em;border-radius:6px;";
    html += "text-decoration:none;color:#fff;background:" + std::string(accent) + ";}";
    html += "</style></head><body><main>";
    html += "<h1>" + html_escaped(page.product_name) + "</h1>";
    html += "<p id=\"reason\">" + html_escaped(page.reason) + "</p>";
    if (!page.hint.empty()) html += "<p class=\"hint\">" + html_escaped(page.hint) + "</p>";
    if (linkable) {
        html += "<a class=\"button\" role=\"button\" href=\"" + html_escaped(page.address) + "\">" +
                html_escaped(page.button) + "</a>";
    }
    html += "</main>";
    if (!page.extra_script.empty()) html += "<script>" + page.extra_script + "</script>";
    html += "</body></html>\n";
    return html;
}

}  // namespace quorvane::platform
