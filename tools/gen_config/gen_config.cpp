// Build-time generator: turns the per-application configuration, the embedded
// page directory and the window icon into one C++ source file that holds the
// configuration record's constants. Any problem stops the build with a message.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

#include "access/access_policy.hpp"
#include "access/compiler/access_compiler.hpp"
#include "config/configuration_json.hpp"
#include "quorvane/text/concat.hpp"

namespace fs = std::filesystem;
using quorvane::concat;

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "gen_config: " << message << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(concat("cannot read ", path.string()));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// "host[:port]" split in two; the port stays text ("" when absent).
std::pair<std::string, std::string> split_port(const std::string& authority) {
    auto colon = authority.rfind(':');
    if (colon == std::string::npos) return {authority, ""};
    return {authority.substr(0, colon), authority.substr(colon + 1)};
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void check_host_under_domain(const std::string& app_host, const std::string& maker_domain) {
    auto [host, port] = split_port(lower(app_host));
    auto [domain, domain_port] = split_port(lower(maker_domain));
    if (host.empty() || domain.empty()) fail("QUORVANE_APP_HOST and QUORVANE_MAKER_DOMAIN must not be empty");
    const std::string suffix = "." + domain;
    bool under = host.size() > suffix.size() && host.ends_with(suffix) && host[0] != '.';
    if (!under || port != domain_port) {
        fail(concat("the web application host ", quorvane::in_quotes(app_host),
                    " must be a subdomain of the maker's domain ", quorvane::in_quotes(maker_domain),
                    " (with the same port), or the access policy would refuse the hosted page"));
    }
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string brotli_compress(const std::string& input) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()) + 64);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, input.size(),
                               reinterpret_cast<const std::uint8_t*>(input.data()), &size, out.data())) {
        fail("brotli compression failed");
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// A C++ string literal that holds exactly these bytes.
std::string literal(const std::string& bytes) {
    std::string out = "\"";
    int column = 0;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        }
        if (++column == 100) {
            out += "\"\n    \"";
            column = 0;
        }
    }
    return out + "\"";
}

struct Icon {
    std::string rgba;
    int width = 0;
    int height = 0;
};

// The sizes handed to the window manager for title bars, task bars and
// switchers. The full-size raster is far above what X puts in a window's
// icon property, so the window gets these instead, scaled once here.
constexpr int window_icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

Icon icon_from_pixbuf(GdkPixbuf* pixbuf) {
    Icon icon;
    icon.width = gdk_pixbuf_get_width(pixbuf);
    icon.height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int row = 0; row < icon.height; ++row) {
        icon.rgba.append(reinterpret_cast<const char*>(pixels + row * stride),
                         static_cast<std::size_t>(icon.width) * 4);
    }
    return icon;
}

// The source image at its own size, then one square raster per window icon
// size (the image's longer side fitted to the size, centred on transparency).
std::vector<Icon> decode_png(const fs::path& path) {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (loaded == nullptr) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        fail(concat("cannot decode the window icon ", path.string(), ": ", message));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    std::vector<Icon> icons{icon_from_pixbuf(pixbuf)};
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int longest = std::max(width, height);
    for (int size : window_icon_sizes) {
        const int scaled_width = std::max(1, width * size / longest);
        const int scaled_height = std::max(1, height * size / longest);
        GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
        gdk_pixbuf_fill(square, 0);
        const int x = (size - scaled_width) / 2;
        const int y = (size - scaled_height) / 2;
        gdk_pixbuf_scale(pixbuf, square, x, y, scaled_width, scaled_height, x, y,
                         static_cast<double>(scaled_width) / width, static_cast<double>(scaled_height) / height,
                         GDK_INTERP_HYPER);
        icons.push_back(icon_from_pixbuf(square));
        g_object_unref(square);
    }
    g_object_unref(pixbuf);
    return icons;
}

// The icon rasters as assembly for the target's object format: a hidden
// global symbol over the raw bytes of `icon_path`, in read-only data.
std::string icon_assembly(const std::string& format, const std::string& icon_path, std::size_t icons_size) {
    const std::string incbin = concat("    .incbin \"", icon_path, "\"\n");
    if (format == "elf") {
        return concat(R"(# Generated by gen_config; do not edit.
    .section .rodata
    .balign 16
    .globl quorvane_window_icon_rgba
    .hidden quorvane_window_icon_rgba
    .type quorvane_window_icon_rgba, @object
quorvane_window_icon_rgba:
)",
                      incbin, "    .size quorvane_window_icon_rgba, ", icons_size, R"(
    .section .note.GNU-stack,"",@progbits
)");
    }
    if (format == "macho") {
        // C names carry a leading underscore in Mach-O.
        return concat(R"(# Generated by gen_config; do not edit.
    .section __TEXT,__const
    .p2align 4
    .globl _quorvane_window_icon_rgba
    .private_extern _quorvane_window_icon_rgba
_quorvane_window_icon_rgba:
)",
                      incbin, "    .subsections_via_symbols\n");
    }
    fail(concat("unknown --object-format ", format, " (elf or macho)"));
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0) fail(concat("unexpected argument ", argv[i]));
        args[argv[i] + 2] = argv[i + 1];
    }
    for (const char* required : {"config", "access-policy", "out-cpp", "out-icon", "out-asm", "maker-domain",
                                 "app-host", "updater-endpoint", "updater-pubkey"}) {
        if (!args.contains(required)) fail(concat("missing --", required));
    }

    const fs::path config_path = args["config"];
    check_host_under_domain(args["app-host"], args["maker-domain"]);

    std::string text = read_file(config_path);
    replace_all(text, "${appHost}", args["app-host"]);
    replace_all(text, "${updaterEndpoint}", args["updater-endpoint"]);
    replace_all(text, "${updaterPubkey}", args["updater-pubkey"]);
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) fail(concat(config_path.string(), " is not valid JSON"));
    if (!args["app-version"].empty()) document["version"] = args["app-version"];

    auto config = quorvane::configuration_from_json(document);
    if (!config) fail(concat(config_path.string(), ": ", config.error()));

    // The embedded page store: every file of the page directory, by its path.
    const fs::path source_root = config_path.parent_path().parent_path();
    const fs::path page_dir = (source_root / config->packaging.page_directory).lexically_normal();
    if (!fs::is_directory(page_dir)) fail(concat("page directory ", page_dir.string(), " does not exist"));
    std::vector<std::pair<std::string, std::string>> pages;
    for (const auto& entry : fs::recursive_directory_iterator(page_dir)) {
        if (!entry.is_regular_file()) continue;
        std::string path = "/" + fs::relative(entry.path(), page_dir).generic_string();
        pages.emplace_back(path, brotli_compress(read_file(entry.path())));
    }
    std::sort(pages.begin(), pages.end());

    // One file of rasters, one after the other: the full-size icon first,
    // then the window icon sizes.
    const std::vector<Icon> icons = decode_png(source_root / config->packaging.window_icon);
    std::size_t icons_size = 0;
    {
        std::ofstream out(args["out-icon"], std::ios::binary);
        for (const auto& icon : icons) {
            out.write(icon.rgba.data(), static_cast<std::streamsize>(icon.rgba.size()));
            icons_size += icon.rgba.size();
        }
        if (!out) fail(concat("cannot write ", args["out-icon"]));
    }
    const Icon& icon = icons.front();

    // The access policy, compiled into its grant and refusal tables.
    nlohmann::json policy_definition = nlohmann::json::parse(read_file(args["access-policy"]), nullptr, false);
    if (policy_definition.is_discarded()) fail(concat(args["access-policy"], " is not valid JSON"));
    auto tables = quorvane::compile_access_policy(policy_definition, args["maker-domain"]);
    if (!tables) fail(concat(args["access-policy"], ": ", tables.error()));
    if (auto policy = quorvane::make_access_policy(*tables); !policy) {
        fail(concat(args["access-policy"], ": ", policy.error()));
    }
    const std::string tables_json = quorvane::access_tables_to_json(*tables).dump();

    // Development and test builds accept their certificate for the app host
    // (and any test hosts named with it); release builds pin nothing.
    std::string pinned_hosts;
    std::string pinned_pem;
    if (!args["dev-cert"].empty()) {
        pinned_pem = read_file(args["dev-cert"]);
        if (pinned_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
            fail(concat(args["dev-cert"], " is not a PEM certificate"));
        }
        pinned_hosts = split_port(lower(args["app-host"])).first;
        std::string extra = args["dev-cert-extra-hosts"];
        for (auto& c : extra)
            if (c == ';') c = ',';
        if (!extra.empty()) pinned_hosts += "," + lower(extra);
    }

    const std::string icon_path = fs::absolute(args["out-icon"]).string();
    if (icon_path.find_first_of("\"\\\n") != std::string::npos) {
        fail(concat("the build directory path ", icon_path, " holds a quote, backslash or line break"));
    }
    std::ostringstream cpp;
    cpp << "// Generated by gen_config from " << config_path.filename().string() << "; do not edit.\n"
        << "#include \"config/generated_data.hpp\"\n\n"
        << "// The rasters, in the assembly file generated beside this one.\n"
        << "extern \"C\" const std::uint8_t quorvane_window_icon_rgba[" << icons_size << "];\n\n"
        << "namespace quorvane::generated {\nnamespace {\n\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        cpp << "constexpr char page_" << i << "[] =\n    " << literal(pages[i].second) << ";\n";
    }
    cpp << "\nconst PageEntry pages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        cpp << "    {" << literal(pages[i].first) << ", {reinterpret_cast<const std::uint8_t*>(page_" << i
            << "), sizeof page_" << i << " - 1}},\n";
    }
    cpp << "};\n\n"
        << "const IconEntry window_icons[] = {\n";
    std::size_t offset = icon.rgba.size();
    for (std::size_t i = 1; i < icons.size(); ++i) {
        cpp << "    {{quorvane_window_icon_rgba + " << offset << ", " << icons[i].rgba.size() << "}, " << icons[i].width
            << ", " << icons[i].height << "},\n";
        offset += icons[i].rgba.size();
    }
    cpp << "};\n\n"
        << "constexpr char configuration_json[] =\n    " << literal(document.dump()) << ";\n"
        << "constexpr char access_tables_json[] =\n    " << literal(tables_json) << ";\n"
        << "constexpr char pinned_hosts[] = " << literal(pinned_hosts) << ";\n"
        << "constexpr char pinned_pem[] =\n    " << literal(pinned_pem) << ";\n\n"
        << "}  // namespace\n\n"
        << "const ConfigurationData& configuration_data() {\n"
        << "    static const ConfigurationData data{\n"
        << "        {configuration_json, sizeof configuration_json - 1},\n"
        << "        pages,\n"
        << "        {quorvane_window_icon_rgba, " << icon.rgba.size() << "},\n"
        << "        " << icon.width << ",\n"
        << "        " << icon.height << ",\n"
        << "        window_icons,\n"
        << "        {access_tables_json, sizeof access_tables_json - 1},\n"
        << "        {pinned_hosts, sizeof pinned_hosts - 1},\n"
        << "        {pinned_pem, sizeof pinned_pem - 1},\n"
        << "    };\n"
        << "    return data;\n"
        << "}\n\n"
        << "}  // namespace quorvane::generated\n";
    std::ofstream out(args["out-cpp"]);
    out << cpp.str();
    if (!out) fail(concat("cannot write ", args["out-cpp"]));
    const std::string format = args["object-format"].empty() ? "elf" : args["object-format"];
    std::ofstream assembly(args["out-asm"]);
    assembly << icon_assembly(format, icon_path, icons_size);
    if (!assembly) fail(concat("cannot write ", args["out-asm"]));
    return 0;
}
