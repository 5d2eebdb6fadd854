/*
 * Runs the application window on GTK and WebKitGTK. A Core object, made once by GtkShell::create,
 * owns the web view and serves the embedded page over the page scheme. It also routes calls from
 * the page's scripts to shell commands or to the application's handler, and sends events and
 * answers back. All GTK and view work runs on the GTK thread; emit, exit and page replies arriving
 * from elsewhere are posted there with post_to_main and keep the Core alive through a shared_ptr.
 * Large answers wait in ReplyStreams for the page to read piece by piece, and a CollectionTimer
 * fed by page activity decides when the web process is asked to collect. run builds the window
 * when there is none, loads the start address and blocks in gtk_main until quit.
 */
#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_value.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "shell/bridge_protocol.h"
#include "shell/bridge_script.h"
#include "shell/collection_timer.h"
#include "shell/dialog_request.h"
#include "shell/external_link.h"
#include "shell/gtk/app_icon.h"
#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/glib_helpers.h"
#include "shell/gtk/main_thread.h"
#include "shell/page_origin.h"
#include "shell/page_request.h"
#include "shell/permissions.h"
#include "shell/reply_stream.h"
#include "shell/web_process_messages.h"

namespace morvek::shell::gtk {
namespace {

namespace log = core::log;
constexpr std::string_view kLogTarget = "gridkeep_lib";

// Quotes text as a JSON string literal after passing it through decode_utf8_lossy.
std::string json_text(std::string_view text) {
  std::string out;
  core::json::append_string_literal(out, core::decode_utf8_lossy(text));
  return out;
}

// Context-menu entries that would open a second window or save a file behind
// the application's back.
bool is_refused_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

// Events that come from the user's keyboard, pointer or touch.
bool is_user_input(GdkEventType type) {
  switch (type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_SCROLL:
    case GDK_MOTION_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
      return true;
    default:
      return false;
  }
}

}  // namespace

// make_data_manager later adds a "data" and a "cache" folder under whichever folder the options
// give.
std::filesystem::path web_data_folder_in(const std::filesystem::path& home) {
  return home / ".morvek" / "webview";
}

// Created only through make_shared in create, which shared_from_this and weak_from_this need.
// Posted tasks hold a shared_ptr to it, while GLib timers hold only a weak_ptr.
struct GtkShell::Core : ShellHandle, std::enable_shared_from_this<Core> {
  // `streams` reads `options`, which is declared earlier and so is already set up. The member
  // order must keep it so.
  Core(AppContext c, GtkShellOptions o)
      : context(std::move(c)),
        options(std::move(o)),
        streams(ReplyStreams::Limits{options.stream_piece_bytes, options.max_waiting_streams,
                                     kMaxWaitingStreamBytes}),
        collections(collection_hooks()) {}

  AppContext context;
  GtkShellOptions options;
  PageCallHandler handler;
  // Told of each piece of a long answer served (see set_activity_handler).
  std::function<void()> activity;

  // Touched on the GTK thread only.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  EventListeners listeners;
  ReplyStreams streams;
  // True while a sweep timer is scheduled, so at most one runs.
  bool sweeping = false;
  CollectionTimer collections;
  // The GLib source id of the pending collection timer, or 0 when there is none.
  guint collection_timer = 0;
  static constexpr guint kSweepSeconds = 10;
  // Set by quit and returned by run.
  int exit_code = 0;
  // True only while run is inside gtk_main. Outside the loop, quit records the code and calls
  // nothing else.
  bool loop_running = false;

  void emit(std::string_view event, std::string_view payload_json) override {
    // The event name and payload are copied into owned strings, because the views passed in may
    // not outlive the call.
    post_to_main([core = shared_from_this(), event = std::string(event),
                  payload = std::string(payload_json)] { core->deliver_event(event, payload); });
  }

  void exit(int code) override {
    post_to_main([core = shared_from_this(), code] { core->quit(code); });
  }

  void quit(int code) {
    exit_code = code;
    if (loop_running) {
      loop_running = false;
      gtk_main_quit();
    }
  }

  void deliver_event(const std::string& event, const std::string& payload) {
    // Events dropped here: those arriving without a view, and those for which the current document
    // registered no listener.
    if (view == nullptr || !listeners.has_listener(event)) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(event.c_str()));
    // g_variant_new_string requires valid UTF-8, so the payload is decoded lossily first.
    const std::string text = core::decode_utf8_lossy(payload);
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(text.c_str()));
    const std::string_view body = event_delivery_body();
    // The bridge's delivery function gets a vardict of name and payload; the result matters only
    // for logging in on_event_delivered.
    webkit_web_view_call_async_javascript_function(
        view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&arguments),
        nullptr, nullptr, nullptr, &Core::on_event_delivered, nullptr);
  }

  static void on_event_delivered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    // The finish call returns a new reference to the result value, which nothing else uses.
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) {
      log::debug(kLogTarget, "Event not delivered", {log::field("error", error->message)});
      g_error_free(error);
    }
  }

  // --- page serving -------------------------------------------------------

  static void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    // `data` is the Core registered with the scheme in build_window.
    auto* core = static_cast<Core*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // An address outside the page scheme yields no path and is refused like a missing file.
    const std::optional<std::string_view> path = page_path_of(uri == nullptr ? "" : uri);
    std::optional<ServedFile> file;
    if (path) file = serve_request(core->context.assets, *path, core->context.policy);
    if (!file) return refuse(request);
    std::vector<std::pair<const char*, std::string>> headers;
    // Only files that came with a policy get a Content-Security-Policy header.
    if (file->policy) headers.emplace_back("Content-Security-Policy", std::move(*file->policy));
    respond(request, std::move(file->body), file->content_type, headers);
  }

  static void refuse(WebKitURISchemeRequest* request) {
    // Every refusal reaches the view as "not found", whatever the cause.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  // Answers with `body`, which the response owns from here on and frees
  // once the view has read it or given up on it.
  static void respond(WebKitURISchemeRequest* request, std::string body,
                      std::string_view content_type,
                      const std::vector<std::pair<const char*, std::string>>& extra_headers) {
    respond(request, bytes_of(std::move(body)), content_type, extra_headers);
  }

  static GBytes* bytes_of(std::string text) {
    const size_t size = text.size();
    // The whole string becomes one piece, so plain files and stream pieces go through the same
    // bytes_holding path.
    return bytes_holding(
        StreamPiece{std::make_shared<const std::string>(std::move(text)), 0, size});
  }

  // The piece's bytes where they stand, keeping its answer alive for as
  // long as the bytes are used.
  static GBytes* bytes_holding(StreamPiece piece) {
    // The view into the body is taken before piece.body is moved out. Moving the shared_ptr moves
    // no characters, so the view still points into the string that `owner` now keeps alive.
    const std::string_view bytes = piece.bytes();
    auto* owner = new std::shared_ptr<const std::string>(std::move(piece.body));
    // GLib calls the deleter when the last GBytes reference goes, which releases the shared
    // string.
    return g_bytes_new_with_free_func(
        bytes.data(), bytes.size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, owner);
  }

  // Takes over `bytes`.
  static void respond(WebKitURISchemeRequest* request, GBytes* bytes, std::string_view content_type,
                      const std::vector<std::pair<const char*, std::string>>& extra_headers) {
    const gsize size = g_bytes_get_size(bytes);
    // The stream keeps its own reference to the bytes, so this function's reference is dropped at
    // once, completing the hand-over the caller made.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Headers given to the response replace the ones the view would derive,
    // so the type is named here too: without it the view refuses style
    // sheets and module scripts.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    for (const auto& [name, value] : extra_headers) {
      soup_message_headers_append(headers, name, value.c_str());
    }
    // Tells the view to keep to the named type instead of guessing one from the content.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // --- large answers, read by the page piece by piece ---------------------

  // The page asks for the next piece of an answer with its token; the reply
  // is the piece's text, or an error when the token names nothing the page
  // may read.
  static gboolean on_stream_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* core = static_cast<Core*>(data);
    // Counted as page activity even when the read is then refused.
    core->page_active();
    std::optional<StreamPiece> piece;
    // A message from another view's content manager, or one that is not a string, is treated like
    // an unknown token.
    if (core->is_own_view(manager) && jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      const char* document = webkit_web_view_get_uri(core->view);
      // The token is drawn from the message together with the view's current address; when none
      // comes back, the read is refused.
      const std::optional<std::string_view> token =
          stream_request_token(text == nullptr ? "" : text, document == nullptr ? "" : document);
      if (token) piece = core->streams.next_piece(*token, ReplyStreams::Clock::now());
      g_free(text);
    }
    if (!piece) {
      webkit_script_message_reply_return_error_message(reply, "No such answer.");
      // TRUE tells WebKit the reply has been dealt with, here as an error.
      return TRUE;
    }
    // The page is still reading what a command answered: giving back,
    // which holds up this thread's allocations, waits until it rests.
    if (core->activity) core->activity();
    JSCValue* answer = piece_text(jsc_value_get_context(value), std::move(*piece));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  // Messages reach the shell through the content manager of the view they
  // came from; only this window's view may read its answers.
  bool is_own_view(WebKitUserContentManager* manager) const {
    // Compares the sending manager with this view's own.
    return view != nullptr && webkit_web_view_get_user_content_manager(view) == manager;
  }

  // The piece as a script string, made from its bytes where they stand.
  static JSCValue* piece_text(JSCContext* js, StreamPiece piece) {
    // A valid UTF-8 piece is handed over in place without copying. Otherwise a lossily decoded
    // copy is made, since the script string is built from UTF-8 bytes.
    GBytes* bytes = core::is_valid_utf8(piece.bytes())
                        ? bytes_holding(std::move(piece))
                        : bytes_of(core::decode_utf8_lossy(piece.bytes()));
    JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    return value;
  }

  // While answers wait, a timer drops those nobody reads any more.
  void sweep_streams() {
    // One timer serves every waiting answer. It runs every kSweepSeconds and drops expired ones.
    // Once none are left it clears `sweeping` and removes itself, so the next hold_stream starts a
    // new one.
    if (sweeping) return;
    sweeping = true;
    // A weak_ptr, so the timer never keeps the Core alive; the destroy callback frees it when the
    // source goes.
    auto* weak = new std::weak_ptr<Core>(weak_from_this());
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kSweepSeconds,
        [](gpointer data) -> gboolean {
          std::shared_ptr<Core> core = static_cast<std::weak_ptr<Core>*>(data)->lock();
          if (!core) return G_SOURCE_REMOVE;
          core->streams.drop_expired(ReplyStreams::Clock::now());
          if (core->streams.size() > 0) return G_SOURCE_CONTINUE;
          core->sweeping = false;
          return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
  }

  // Keeps a large answer for the page to read and tells the page its
  // token; an answer to a document that is gone, or one more than may
  // wait, is dropped here and then.
  void hold_stream(std::string body, ReplyStreams::Document asked_by, const std::string& asked_from,
                   WebKitScriptMessageReply* held, JSCContext* js) {
    core::Result<ReplyStreams::Added> added =
        streams.add(std::move(body), asked_by, ReplyStreams::Clock::now());
    // When add refuses, the error goes to the page as a failure, and no sweep is started.
    if (!added) return return_to_page(held, js, encode_failure(added.error()));
    sweep_streams();
    collections.large_answer(asked_from, address(), CollectionTimer::Clock::now());
    // return_to_page releases `held` and `js`, so on both paths they are released exactly once.
    return_to_page(held, js, encode_stream_reply(added->token, added->pieces));
  }

  // --- what the page leaves behind -----------------------------------------

  void answered_whole(const std::string& asked_from) {
    collections.answer_read_at_once(asked_from, address(), CollectionTimer::Clock::now());
  }

  // The address the view shows now (a route of the page changes it too).
  std::string_view address() const {
    const char* uri = view == nullptr ? nullptr : webkit_web_view_get_uri(view);
    // Empty before the view exists, after it is gone, and while it has no address.
    return uri == nullptr ? std::string_view() : std::string_view(uri);
  }

  // Reports activity at the current address, which the collection timer uses to push back a
  // collection.
  void page_active() { collections.page_active(address(), CollectionTimer::Clock::now()); }

  static void on_address_changed(WebKitWebView*, GParamSpec*, gpointer data) {
    static_cast<Core*>(data)->page_active();
  }

  // The user's hand on the window: a full collection then would stall the
  // view being scrolled or typed into, so input pushes it back like the
  // page's own messages do. The event goes on to the view unchanged.
  static gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data) {
    if (is_user_input(gdk_event_get_event_type(event))) static_cast<Core*>(data)->page_active();
    return FALSE;
  }

  // The collections' timer in the main loop, and their request to the web
  // process. Called once, while the core is made; the hooks run later.
  CollectionTimer::Hooks collection_hooks() {
    // Three hooks, in order: schedule the timer after a wait, cancel a scheduled timer, and ask
    // the web process for a collection. They capture `this` without a reference.
    return {[this](CollectionTimer::Clock::duration wait) { set_collection_timer(wait); },
            [this] {
              // Removes the pending source, if any, and resets the id to 0 so a later cancel does
              // nothing.
              if (collection_timer != 0) g_source_remove(collection_timer);
              collection_timer = 0;
            },
            [this](Collection collection) { ask_for_collection(collection); }};
  }

  void set_collection_timer(CollectionTimer::Clock::duration wait) {
    // Rounded up to whole milliseconds so the timer never fires early; for example, 1.2 ms becomes
    // 2 ms.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait);
    // Low priority, so drawing and input are handled before it runs.
    collection_timer = g_timeout_add_full(
        G_PRIORITY_LOW, static_cast<guint>(milliseconds.count()),
        [](gpointer data) -> gboolean {
          std::shared_ptr<Core> core = static_cast<std::weak_ptr<Core>*>(data)->lock();
          if (!core) return G_SOURCE_REMOVE;
          // Cleared before ran_out. Any timer that ran_out schedules through the hooks stores its
          // id here, and that id must not be overwritten afterwards.
          core->collection_timer = 0;
          core->collections.ran_out(CollectionTimer::Clock::now());
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Core>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
  }

  void ask_for_collection(Collection collection) {
    if (view == nullptr) return;
    // Only an at-rest collection asks the module to also give memory back to the system; other
    // kinds collect only.
    const bool give_back = collection == Collection::at_rest;
    log::debug(kLogTarget, "Asking the page's script engine for a full collection",
               {log::field("give_back", give_back)});
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(kCollectGarbageMessage, g_variant_new_boolean(give_back)),
        nullptr, &Core::on_collected, nullptr);
  }

  // What the module did, for the log: how long the collection and the
  // giving back took (both on the web process's main thread, which draws
  // the page) and what the giving back returned.
  static void on_collected(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // The failure is only logged; nothing is retried.
    if (reply == nullptr) {
      log::debug(kLogTarget, "The page's script engine did not report its collection",
                 {log::field("error", error == nullptr ? "" : error->message)});
      if (error != nullptr) g_error_free(error);
      return;
    }
    GVariant* figures = webkit_user_message_get_parameters(reply);
    // The figures are unpacked only when their type matches kCollectedReplyType exactly, since
    // g_variant_get needs its format to match.
    if (figures != nullptr && g_variant_is_of_type(figures, G_VARIANT_TYPE(kCollectedReplyType))) {
      gboolean given_back = FALSE;
      guint64 collection_us = 0;
      guint64 trim_us = 0;
      guint64 before_kib = 0;
      guint64 after_kib = 0;
      g_variant_get(figures, kCollectedReplyType, &given_back, &collection_us, &trim_us,
                    &before_kib, &after_kib);
      // Microseconds are divided by 1000 into fractional milliseconds, and KiB are integer-divided
      // into whole MB; for example, 153600 KiB is logged as 150.
      log::debug(kLogTarget, "The page's script engine collected",
                 {log::field("given_back", given_back != FALSE),
                  log::field("collection_ms", static_cast<double>(collection_us) / 1000.0),
                  log::field("give_back_ms", static_cast<double>(trim_us) / 1000.0),
                  log::field("resident_before_mb", before_kib / 1024),
                  log::field("resident_after_mb", after_kib / 1024)});
    }
    g_object_unref(reply);
  }

  // --- calls from the page ------------------------------------------------

  // Either way of answering runs once, so the reply and the context are
  // released once.
  PageReply reply_for(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Own references to the reply and the script context, both released in return_to_page. The
    // document and address are captured now, so an answer that comes after navigation stays tied
    // to the document that asked.
    WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
    auto* js = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)));
    const ReplyStreams::Document asked_by = streams.document();
    std::string asked_from(address());
    return PageReply(
        [held, js, asked_from, core = shared_from_this()](std::string text) {
          post_to_main([held, js, asked_from, core, text = std::move(text)] {
            // A whole answer of at least kFollowedAnswerBytes is reported to the collection timer
            // before it is returned.
            if (text.size() >= kFollowedAnswerBytes) core->answered_whole(asked_from);
            return_to_page(held, js, text);
          });
        },
        [held, js, asked_by, asked_from, core = shared_from_this()](std::string body) {
          // mutable, so the body can be moved rather than copied into hold_stream.
          post_to_main([held, js, asked_by, asked_from, core, body = std::move(body)]() mutable {
            core->hold_stream(std::move(body), asked_by, asked_from, held, js);
          });
        },
        options.stream_from);
  }

  static void return_to_page(WebKitScriptMessageReply* held, JSCContext* js,
                             const std::string& text) {
    // Builds the script string from the text and hands it to the held reply.
    JSCValue* answer = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(held, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(held);
    g_object_unref(js);
  }

  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto* core = static_cast<Core*>(data);
    core->page_active();
    // The reply is made before any check, so every refusal below still answers the page and
    // releases what the reply holds.
    PageReply page_reply = core->reply_for(value, reply);
    const char* uri = core->view == nullptr ? nullptr : webkit_web_view_get_uri(core->view);
    // Only a document at a page-scheme address may call the shell.
    if (uri == nullptr || !is_page_uri(uri)) {
      page_reply.fail(kForeignPageText);
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      page_reply.fail(kUnreadableCallText);
      return TRUE;
    }
    char* text = jsc_value_to_string(value);
    core::Result<PageCall> call = parse_page_call(text == nullptr ? "" : text);
    g_free(text);
    if (!call) {
      page_reply.fail(call.error());
      return TRUE;
    }
    core->route(std::move(*call), std::move(page_reply));
    return TRUE;
  }

  bool plugin_enabled(std::string_view command) const {
    // The dialog and link commands can be switched off by the options; every other command passes
    // this check.
    if (command == kDialogOpen || command == kDialogSave) return options.dialogs;
    if (command == kOpenLink) return options.open_links;
    return true;
  }

  void route(PageCall call, PageReply reply) {
    // Ungranted and switched-off commands get the same refusal.
    if (!is_granted(call.command) || !plugin_enabled(call.command)) {
      reply.fail(not_allowed_text(call.command));
    } else if (is_shell_command(call.command)) {
      // Shell commands are handled here. Any other command goes to the application's handler, or
      // is refused as not found when no handler is set.
      run_shell_command(call, reply);
    } else if (handler) {
      handler(std::move(call), std::move(reply));
    } else {
      reply.fail(not_found_text(call.command));
    }
  }

  void run_shell_command(const PageCall& call, const PageReply& reply) {
    const std::string_view name = call.command;
    if (name == kAppVersion) {
      reply.succeed(json_text(context.identity.version));
    } else if (name == kEventListen) {
      core::Result<ListenRequest> listen = parse_listen(call.args_json);
      if (!listen) return reply.fail(listen.error());
      listeners.add(listen->event, listen->handler);
      // The new handler id is returned to the page as number text.
      reply.succeed(std::to_string(listen->handler));
    } else if (name == kEventUnlisten) {
      core::Result<UnlistenRequest> unlisten = parse_unlisten(call.args_json);
      if (!unlisten) return reply.fail(unlisten.error());
      listeners.remove(unlisten->event, unlisten->event_id);
      reply.succeed("null");
    } else if (name == kDialogOpen || name == kDialogSave) {
      const DialogKind kind = name == kDialogOpen ? DialogKind::Open : DialogKind::Save;
      core::Result<FileDialogRequest> request = parse_dialog_request(kind, call.args_json);
      if (!request) return reply.fail(request.error());
      // The request is copied into the callback because encode_dialog_result needs its kind and
      // multiple flag after the dialog closes.
      show_file_dialog(GTK_WINDOW(window), *request,
                       [reply, request = *request](std::vector<std::string> paths) {
                         core::Result<std::string> answer = encode_dialog_result(request, paths);
                         if (answer) {
                           reply.succeed(*answer);
                         } else {
                           reply.fail(answer.error());
                         }
                       });
    } else if (name == kOpenLink) {
      open_link(call.args_json, reply, options.user_environment);
    } else {
      reply.fail(not_found_text(name));
    }
  }

  static void open_link(const std::string& args_json, const PageReply& reply,
                        const UserEnvironment& user_environment) {
    core::Result<core::json::Value> args = core::json::parse(args_json);
    // A failed parse, a missing "path" and a non-string "path" all get the same refusal.
    const core::json::Value* path = args ? args->find("path") : nullptr;
    if (path == nullptr || path->as_string() == nullptr) {
      return reply.fail("Invalid link: the address is missing.");
    }
    const std::string& url = *path->as_string();
    if (!is_external_link(url)) {
      return reply.fail("Only web addresses beginning with http:// or https:// can be opened.");
    }
    // The browser starts with the environment the user gave, not the web
    // engine's settings.
    GdkDisplay* display = gdk_display_get_default();
    // The display's launch context when there is a display, otherwise a plain one.
    GAppLaunchContext* context =
        display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                           : g_app_launch_context_new();
    give_user_environment(context, user_environment);
    // A copy of the reply goes to the heap, and on_link_opened takes it back in a unique_ptr, so
    // it is freed once the launch finishes.
    g_app_info_launch_default_for_uri_async(url.c_str(), context, nullptr, &Core::on_link_opened,
                                            new PageReply(reply));
    g_object_unref(context);
  }

  static void on_link_opened(GObject*, GAsyncResult* result, gpointer data) {
    // Owns the reply from here, whichever way the launch ended.
    std::unique_ptr<PageReply> reply(static_cast<PageReply*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
      reply->succeed("null");
    } else {
      reply->fail("Could not open the link: " +
                  std::string(error != nullptr ? error->message : "no browser answered") + ".");
      if (error != nullptr) g_error_free(error);
    }
  }

  // --- what the page may not do --------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    // Returns TRUE on every path, so WebKit's default handling never runs. Navigation is allowed
    // only to page addresses, new windows never, responses only of a type the view can show, and
    // every other decision is ignored.
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_page_uri(uri)) {
          webkit_policy_decision_use(decision);
        } else {
          log::warn(kLogTarget, "Navigation refused", {log::field("uri", uri ? uri : "")});
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // A response the view cannot show would become a download.
        if (webkit_response_policy_decision_is_mime_type_supported(
                WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      default:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
  }

  // Returning null means no new view is made for any request to open one.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer) {
    // Every permission the page asks for is denied.
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    // The page's own file inputs never open a chooser; files come only through the dialog
    // commands.
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    // The list is copied first because removing an item changes the menu's own list while it is
    // being walked.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it != nullptr; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      if (is_refused_menu_action(webkit_context_menu_item_get_stock_action(item))) {
        webkit_context_menu_remove(menu, item);
      }
    }
    g_list_free(items);
    // FALSE lets the trimmed menu show.
    return FALSE;
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Every download, however it started, is cancelled at once.
    webkit_download_cancel(download);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has none of the old one's event handlers.
    // Nor can it read the answers the old one never read, nor those that
    // the old one asked for and that come only now.
    if (event == WEBKIT_LOAD_COMMITTED) {
      auto* core = static_cast<Core*>(data);
      // Listeners, waiting answers and the collection timer are all reset together on commit,
      // before the new document's scripts can register anything.
      core->listeners.clear();
      core->streams.new_document();
      core->collections.document_replaced(CollectionTimer::Clock::now());
    }
  }

  static gboolean on_web_process_terminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason, gpointer) {
    log::error(kLogTarget, "Web content process ended; reloading the page",
               {log::field("reason", static_cast<int64_t>(reason))});
    // Reloads the same view, and TRUE marks the ending as handled.
    webkit_web_view_reload(view);
    return TRUE;
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    // Cleared before quit, so later events, deliveries and collection requests find no view and do
    // nothing.
    core->window = nullptr;
    core->view = nullptr;
    // Passes on the last code given, or 0 when none was given.
    core->quit(core->exit_code);
  }

  // --- automation (end-to-end tests) --------------------------------------

  // A WebDriver session ends by closing its browsing context, which is the
  // window here. The page itself cannot close the window.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    // Destroying the window leads through on_window_destroyed to quit.
    if (core->window != nullptr) gtk_widget_destroy(core->window);
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    // Sessions drive the existing view instead of a new one.
    return static_cast<Core*>(data)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "MORVEK");
    webkit_application_info_set_version(info, 1, 0, 3);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    connect_signal(session, "create-web-view", &on_automation_view, data);
  }

  // --- building the window -------------------------------------------------

  WebKitWebsiteDataManager* make_data_manager() {
    // Storage persists across runs only when both private folders can be created; otherwise the
    // data manager is ephemeral and its storage ends with the run.
    if (options.web_data_folder) {
      const std::filesystem::path data = *options.web_data_folder / "data";
      const std::filesystem::path cache = *options.web_data_folder / "cache";
      core::Status made = platform::create_private_directories(data);
      // The cache folder is tried only after the data folder succeeded, so `made` holds the first
      // failure.
      if (made) made = platform::create_private_directories(cache);
      if (made) {
        return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
      }
      log::warn(kLogTarget, "Page storage kept for this run only",
                {log::field("error", made.error())});
    } else {
      log::warn(kLogTarget, "Page storage kept for this run only",
                {log::field("error", "no home folder")});
    }
    return webkit_website_data_manager_new_ephemeral();
  }

  // What a page at rest leaves uncollected is collected, and given back to
  // the system, by a module the web process loads (web-process/); without
  // it the page keeps it.
  void load_web_process_module() {
    // With no module folder configured, nothing is loaded and nothing is logged.
    if (!options.web_process_modules) return;
    const std::filesystem::path folder = *options.web_process_modules;
    std::error_code error;
    // The module file is checked first, so a missing one is logged instead of pointing the context
    // at an empty folder.
    if (!std::filesystem::is_regular_file(folder / kWebProcessModuleFile, error)) {
      log::warn(kLogTarget, "Web process module missing",
                {log::field("path", (folder / kWebProcessModuleFile).string())});
      return;
    }
    webkit_web_context_set_web_extensions_directory(web_context, folder.c_str());
  }

  void build_window() {
    WebKitWebsiteDataManager* data_manager = make_data_manager();
    web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    // The context keeps the manager, so this function's own reference is dropped.
    g_object_unref(data_manager);
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Set here, before the view exists and so before any web process is started for it.
    load_web_process_module();
    const std::string scheme(kPageScheme);
    // `this` is passed without a destroy callback; the scheme handler refers to the Core for as
    // long as the context serves the scheme.
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &Core::serve_page, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // The page scheme is registered as secure and as allowing cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    connect_signal(web_context, "download-started", &Core::on_download_started, this);
    if (options.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      connect_signal(web_context, "automation-started", &Core::on_automation_started, this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string detailed =
        std::string("script-message-with-reply-received::") + kMessageChannel;
    // The detailed signal name reaches only messages on kMessageChannel.
    connect_signal(content, detailed.c_str(), &Core::on_page_message, this);
    // The call channel is registered in the default world (null), and the stream channel in
    // kPieceReaderWorld, the same world the piece reader script is injected into below.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel,
                                                                           nullptr);
    const std::string stream_detailed =
        std::string("script-message-with-reply-received::") + kStreamChannel;
    connect_signal(content, stream_detailed.c_str(), &Core::on_stream_message, this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kStreamChannel,
                                                                           kPieceReaderWorld);
    const std::string script(bridge_script());
    // Both scripts run only in the top frame of documents matching kPageUriPattern; the list ends
    // with a null.
    const char* const allow[] = {kPageUriPattern, nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    const std::string reader(piece_reader_script());
    WebKitUserScript* reader_script = webkit_user_script_new_for_world(
        reader.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPieceReaderWorld, allow, nullptr);
    webkit_user_content_manager_add_script(content, reader_script);
    webkit_user_script_unref(reader_script);

    WebKitSettings* settings = webkit_settings_new();
    // Developer extras and console output to stdout follow the same developer_tools switch.
    webkit_settings_set_enable_developer_extras(settings, context.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, context.developer_tools);
    // The view draws with the processor, not through the GPU compositor. The
    // page is tables, forms and one drawing, which the processor paints in a
    // fraction of a frame; the compositor's GL context costs the web process
    // over 100 MB and, where there is no GPU (virtual machines, remote
    // desktops), renders the whole window in software for every frame of any
    // animation, most of a core on a two-core machine while a large
    // comparison loads. Of what the page asks for, only the slight blur
    // behind modal dialogs is drawn by the compositor alone; without it their
    // backdrop is dimmed, not blurred.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // is-controlled-by-automation can only be set when the view is constructed, so it is passed
    // here.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, "settings", settings,
                                        "is-controlled-by-automation",
                                        options.automation ? TRUE : FALSE, nullptr));
    // The view holds the settings and the content manager, so this function's references are
    // dropped.
    g_object_unref(settings);
    g_object_unref(content);
    connect_signal(view, "decide-policy", &Core::on_decide_policy, this);
    connect_signal(view, "create", &Core::on_create, this);
    connect_signal(view, "permission-request", &Core::on_permission_request, this);
    connect_signal(view, "run-file-chooser", &Core::on_run_file_chooser, this);
    connect_signal(view, "context-menu", &Core::on_context_menu, this);
    connect_signal(view, "load-changed", &Core::on_load_changed, this);
    connect_signal(view, "notify::uri", &Core::on_address_changed, this);
    // Sees each event before the view does; on_view_event returns FALSE, so every event still
    // reaches the view.
    connect_signal(view, "event", &Core::on_view_event, this);
    connect_signal(view, "web-process-terminated", &Core::on_web_process_terminated, this);
    // Closing is honoured only under automation; otherwise the close signal has no handler here.
    if (options.automation) connect_signal(view, "close", &Core::on_view_close, this);
    // Files dropped on the window would be opened as pages or handed to the
    // page's scripts; the window takes no drops at all.
    gtk_drag_dest_unset(GTK_WIDGET(view));

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const std::string title(context.window.title);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
    // Called after the window exists, since set_icons also sets the icons on that window.
    set_icons();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    connect_signal(window, "destroy", &Core::on_window_destroyed, this);
  }

  void set_icons() {
    GList* icons = nullptr;
    for (int size : kIconSizes) {
      cairo_surface_t* surface = draw_app_icon(size);
      // gdk_pixbuf_get_from_surface copies the pixels, so each surface is destroyed right after.
      icons = g_list_append(icons, gdk_pixbuf_get_from_surface(surface, 0, 0, size, size));
      cairo_surface_destroy(surface);
    }
    // The default list covers windows opened later, such as the file dialogs.
    gtk_window_set_default_icon_list(icons);
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    // GTK keeps its own references, so the list and this function's pixbuf references are freed.
    g_list_free_full(icons, g_object_unref);
  }
};

GtkShell::GtkShell(std::shared_ptr<Core> core) : core_(std::move(core)) {}
GtkShell::~GtkShell() = default;

core::Result<std::unique_ptr<GtkShell>> GtkShell::create(AppContext context,
                                                         GtkShellOptions options) {
  // The program and application names are set before GTK starts.
  g_set_prgname("morvek");
  const std::string product(context.identity.product_name);
  g_set_application_name(product.c_str());
  // Without a display, creation stops here with nothing built.
  if (!gtk_init_check(nullptr, nullptr)) {
    return core::make_error(
        "Cannot open the display. MORVEK needs a graphical session to show its window.");
  }
  // make_shared, because Core relies on shared_from_this.
  auto core = std::make_shared<Core>(std::move(context), std::move(options));
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(core)));
}

ShellHandle& GtkShell::handle() { return *core_; }
std::shared_ptr<ShellHandle> GtkShell::shared_handle() { return core_; }

std::string GtkShell::window_title() const {
  // Empty before run has built the window, and after the window is destroyed.
  if (core_->window == nullptr) return {};
  const char* title = gtk_window_get_title(GTK_WINDOW(core_->window));
  return title == nullptr ? std::string() : std::string(title);
}

void GtkShell::set_command_handler(PageCallHandler handler) { core_->handler = std::move(handler); }

void GtkShell::set_activity_handler(std::function<void()> handler) {
  core_->activity = std::move(handler);
}

int GtkShell::run() {
  // A window is built when none exists: before the first run, or after the window was destroyed.
  if (core_->window == nullptr) core_->build_window();
  gtk_widget_show_all(core_->window);
  gtk_window_present(GTK_WINDOW(core_->window));
  const std::string start(core_->context.window.start_uri);
  webkit_web_view_load_uri(core_->view, start.c_str());
  // Set before gtk_main, so a quit posted from another thread stops this loop.
  core_->loop_running = true;
  gtk_main();
  core_->loop_running = false;
  // The code recorded by quit; closing the window keeps the last code given, 0 when none was
  // given.
  return core_->exit_code;
}

}  // namespace morvek::shell::gtk
