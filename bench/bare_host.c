/* The bare engine, for comparison with the shell: one GTK window with one
 * WebKit webview filling it, nothing else (no menu, no toolbar, no data store
 * of its own, no policies). Its script message handler "bare" answers every
 * message at once, in the page's own script world.
 *
 *   bare_host [--size WxH] [--trust CERT.pem HOST]... [--reply MESSAGE REPLY]... [--call-at-load] [--sandbox] URL
 *
 *   --size   the window's size in logical pixels (default 1280x860)
 *   --trust  accepts the certificate in CERT.pem for HOST, as the shell
 *            accepts its development certificate (TLS checking stays on)
 *   --reply  answers a message whose text is exactly MESSAGE with REPLY;
 *            any other message is answered with {"ok":true,"value":null}
 *   --call-at-load
 *            every page sends one message at document start, as the shell's
 *            pages do (its notification script asks for the permission):
 *            the first message starts the script engine in this process
 *   --sandbox
 *            runs the web process in WebKit's sandbox (bubblewrap), as the
 *            shell runs its pages
 *
 * The page calls it as window.webkit.messageHandlers.bare.postMessage(text),
 * which resolves with the reply text. Closing the window ends the program.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#define MAX_REPLIES 16
#define DEFAULT_REPLY "{\"ok\":true,\"value\":null}"

struct canned_reply {
    const char* message;
    const char* reply;
};

struct replies {
    struct canned_reply entries[MAX_REPLIES];
    int count;
};

static const char* reply_for(const struct replies* replies, const char* message) {
    for (int i = 0; i < replies->count; ++i) {
        if (strcmp(replies->entries[i].message, message) == 0) return replies->entries[i].reply;
    }
    return DEFAULT_REPLY;
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    (void)manager;
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : NULL;
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), reply_for(data, text ? text : ""));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

static int usage(const char* problem) {
    fprintf(stderr, "bare_host: %s\nusage: bare_host [--size WxH] [--trust CERT.pem HOST]..."
                    " [--reply MESSAGE REPLY]... [--call-at-load] [--sandbox] URL\n", problem);
    return 2;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int width = 1280, height = 860;
    const char* url = NULL;
    gboolean call_at_load = FALSE;
    static struct replies replies;
    WebKitWebContext* context = webkit_web_context_get_default();

    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
                return usage("--size takes WxH, e.g. 1280x860");
        } else if (strcmp(argv[i], "--trust") == 0 && i + 2 < argc) {
            GError* error = NULL;
            GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[i + 1], &error);
            if (certificate == NULL) {
                fprintf(stderr, "bare_host: cannot read the certificate %s: %s\n", argv[i + 1], error->message);
                g_error_free(error);
                return 1;
            }
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, argv[i + 2]);
            g_object_unref(certificate);
            i += 2;
        } else if (strcmp(argv[i], "--reply") == 0 && i + 2 < argc) {
            if (replies.count == MAX_REPLIES) return usage("too many --reply options");
            replies.entries[replies.count++] = (struct canned_reply){argv[i + 1], argv[i + 2]};
            i += 2;
        } else if (strcmp(argv[i], "--call-at-load") == 0) {
            call_at_load = TRUE;
        } else if (strcmp(argv[i], "--sandbox") == 0) {
            webkit_web_context_set_sandbox_enabled(context, TRUE);
        } else if (argv[i][0] != '-' && url == NULL) {
            url = argv[i];
        } else {
            return usage("unknown or incomplete option");
        }
    }
    if (url == NULL) return usage("no address to load");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), &replies);
    if (call_at_load) {
        WebKitUserScript* call = webkit_user_script_new(
            "window.webkit.messageHandlers.bare.postMessage('{}');", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
        webkit_user_content_manager_add_script(content, call);
        webkit_user_script_unref(call);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* webview = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content, NULL));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), webview);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), url);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
