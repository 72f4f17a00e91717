#include "shell/window.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "shell/clipboard.hpp"
#include "shell/downloads.hpp"
#include "shell/drop.hpp"
#include "shell/first_paint.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/window_geometry.hpp"

namespace velk::shell {

namespace {

std::string newCallKey() {
  static const char hex[] = "0123456789abcdef";
  std::random_device rd;
  std::string key;
  for (int i = 0; i < 32; ++i) key += hex[rd() & 15];
  return key;
}

}  // namespace

Shell::Shell(const WindowOptions& options) : bridge_(options.bridge), callKey_(newCallKey()) {
  std::tie(ctx_, cancel_) = Context::WithCancel(Context::Background());
  if (!options.applicationId.empty()) {
    notifier_ = std::make_unique<Notifier>(Notifier::Options{
        .appId = options.applicationId,
        .appName = options.programName.empty() ? options.title : options.programName,
        .busAddress = {},
        .windowActive = [this] { return active_.load(); },
        // The bus delivers clicks on the default main context, which is the main thread's.
        .activated = [this](const std::string& key, const std::string& action, const std::string& token) {
          notificationClicked(key, action, token);
        },
    });
  }
}

void Shell::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  followAppearance();
}

void Shell::close() {
  {
    std::lock_guard lock(eventsMu_);
    closed_ = true;
    events_.clear();
  }
  stopFollowingAppearance();
  view_ = nullptr;
  window_ = nullptr;
  cancel_();
}

namespace {

// What the log may say of a link: its scheme and host. Paths and queries can carry
// tokens, and a mail address is personal.
std::string_view linkOrigin(std::string_view u) {
  if (u.starts_with("mailto:")) return "mailto:";
  auto start = u.find("://");
  if (start == std::string_view::npos) return {};
  auto end = u.find_first_of("/?#", start + 3);
  auto origin = u.substr(0, end);
  auto at = origin.rfind('@');  // user information is never logged
  if (at != std::string_view::npos) return u.substr(0, start + 3);
  return origin;
}

void openExternally(GtkWindow* window, const char* uri) {
  std::string_view u = uri ? uri : "";
  if (!(u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:"))) return;
  log::linef("velk-zuzo: link handed to the desktop: %s", linkOrigin(u));
  GError* err = nullptr;
  if (!gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &err)) {
    log::linef("velk-zuzo: open link: %s", err ? err->message : "failed");
    if (err) g_error_free(err);
  }
}

// The page never leaves its origin: links to the web open in the user's browser,
// everything else is refused, and no second window is ever made.
gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isPageFileURI(uri)) {
    // A file the page offers for saving: a download, so the page stays where it is.
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isAppURI(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (webkit_navigation_action_is_user_gesture(action) || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    openExternally(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* refuseNewWindow(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The default menu offers opening and downloading links and images, which go around
// the navigation policy: only editing, copying and spelling entries stay.
bool keepMenuAction(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      return true;
    default:
      return false;
  }
}

gboolean trimContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> drop;
  bool lastKept = false;  // the previous kept entry was an action, so a separator may follow
  WebKitContextMenuItem* pendingSeparator = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!lastKept || pendingSeparator != nullptr) {
        drop.push_back(item);
      } else {
        pendingSeparator = item;
      }
      continue;
    }
    if (keepMenuAction(webkit_context_menu_item_get_stock_action(item))) {
      lastKept = true;
      pendingSeparator = nullptr;
    } else {
      drop.push_back(item);
    }
  }
  if (pendingSeparator != nullptr) drop.push_back(pendingSeparator);  // a separator may not end the menu
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // Nothing left: no menu at all rather than an empty one.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean onCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Shell*>(data)->handleCall(message, reply);
  return TRUE;
}

// Sizes handed to the window manager, enough for title bars and task switchers. Each
// pixel goes to the X server as a 64-bit word: the theme's every size up to 512, or
// the 512-pixel picture alone, held the main thread for tens of milliseconds.
constexpr int kWindowIconSizes[] = {32, 64, 128};

// The installed theme's icon wins, so the window matches its launcher; the picture in
// the executable (128 pixels) serves when the program runs from its build tree.
void setIcon(GtkWindow* window, const std::string& themeName, const std::string& resource) {
  GList* icons = nullptr;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!themeName.empty() && gtk_icon_theme_has_icon(theme, themeName.c_str())) {
    for (int size : kWindowIconSizes) {
      GdkPixbuf* icon = gtk_icon_theme_load_icon(theme, themeName.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
      if (icon != nullptr) icons = g_list_append(icons, icon);
    }
  }
  if (icons == nullptr && !resource.empty()) {
    GError* err = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource(resource.c_str(), &err);
    if (icon == nullptr) {
      log::linef("velk-zuzo: window icon: %s", err ? err->message : "not found");
      if (err) g_error_free(err);
      return;
    }
    icons = g_list_append(icons, icon);
  }
  if (icons == nullptr) return;
  gtk_window_set_icon_list(window, icons);
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

// The window's icon, set a second after the page has first loaded. Looking the icon
// up in the theme and handing it to the X server holds the main thread for 20-30 ms;
// any earlier, that delays the web process's start or the page's first replies, which
// that thread serves.
class DeferredIcon {
 public:
  DeferredIcon(GtkWindow* window, WebKitWebView* view, std::string themeName, std::string resource)
      : window_(GTK_WINDOW(g_object_ref(window))), view_(view), themeName_(std::move(themeName)),
        resource_(std::move(resource)) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    loaded_ = g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  }
  // A window closed before its icon was set lets it go.
  ~DeferredIcon() {
    if (timer_ != 0) g_source_remove(timer_);
    if (view_ != nullptr) {
      if (loaded_ != 0) g_signal_handler_disconnect(view_, loaded_);
      g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
    g_object_unref(window_);
  }
  DeferredIcon(const DeferredIcon&) = delete;
  DeferredIcon& operator=(const DeferredIcon&) = delete;

 private:
  static constexpr guint kDelayMs = 1000;

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<DeferredIcon*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    g_signal_handler_disconnect(view, self->loaded_);
    self->loaded_ = 0;
    self->timer_ = g_timeout_add_full(G_PRIORITY_LOW, kDelayMs, onTimer, self, nullptr);
  }

  static gboolean onTimer(gpointer data) {
    auto* self = static_cast<DeferredIcon*>(data);
    self->timer_ = 0;
    setIcon(self->window_, self->themeName_, self->resource_);
    return G_SOURCE_REMOVE;
  }

  GtkWindow* window_;     // referenced while this lives: the timer may run as the window goes
  WebKitWebView* view_;   // weak: null once the view is gone
  std::string themeName_;
  std::string resource_;
  gulong loaded_ = 0;     // the load-changed handler, until the first load finishes
  guint timer_ = 0;       // the delay's source, until it runs
};

WebKitHardwareAccelerationPolicy policyOf(GPUPolicy p) {
  switch (p) {
    case GPUPolicy::Always: return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    case GPUPolicy::OnDemand: return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    case GPUPolicy::Never: return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  }
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace

Status Run(const WindowOptions& options) {
  if (options.bridge == nullptr) return fail("window shell: no bound object");
  if (!options.programName.empty()) {
    g_set_prgname(options.programName.c_str());
    g_set_application_name(options.programName.c_str());
    gdk_set_program_class(options.programName.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) return fail("window shell: cannot open display");

  auto shell = std::make_shared<Shell>(options);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  if (options.state) {
    restoreGeometry(GTK_WINDOW(window), options.state->geometry());
    trackGeometry(GTK_WINDOW(window), *options.state);
  }
  if (!options.programName.empty()) gtk_window_set_wmclass(GTK_WINDOW(window), options.programName.c_str(), options.programName.c_str());

  WebKitWebContext* context = webkit_web_context_new();
  registerAppScheme(context, options.pageResourceRoot);
  handleDownloads(context);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allow[] = {"app://velk-zuzo/*", nullptr};
  std::string script = bridgeScript(*options.bridge, shell->callKey());
  WebKitUserScript* userScript = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);
  g_signal_connect(content, "script-message-with-reply-received::velk", G_CALLBACK(onCall), shell.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velk", nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, policyOf(options.gpuPolicy));
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GdkRGBA bg{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0, options.background.a / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuseNewWindow), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(trimContextMenu), nullptr);
  if (options.onFilesGiven) {
    acceptFileDrops(
        view,
        [weak = std::weak_ptr<Shell>(shell)](std::string_view name, const nlohmann::ordered_json& payload) {
          if (auto s = weak.lock()) s->emit(name, payload);
        },
        options.onFilesGiven);
  }

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (options.onFilesGiven && options.onPastedImage) {
    takePastes(GTK_WINDOW(window), view, PasteHandlers{.image = options.onPastedImage, .files = options.onFilesGiven});
  }
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer s) {
    static_cast<Shell*>(s)->setActive(gtk_window_is_active(w));
  }), shell.get());
  saveBeforeClosing(GTK_WINDOW(window), view);
  // Ctrl-C in a terminal or a polite kill closes the window the normal way, so the page
  // saves its state, the stop callback runs and the bus connection is closed.
  for (int sig : {SIGINT, SIGTERM}) {
    g_unix_signal_add(sig, +[](gpointer w) -> gboolean {
      gtk_window_close(GTK_WINDOW(w));
      return G_SOURCE_REMOVE;
    }, window);
  }
  shell->attach(GTK_WINDOW(window), view);
  if (options.instance) {
    options.instance->onPresent([shell](const std::string& token) { shell->present(token); });
  }

  webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/index.html").c_str());
  gtk_widget_show_all(window);
  auto icon = std::make_unique<DeferredIcon>(GTK_WINDOW(window), view, options.applicationId, options.iconResource);
  auto firstPaint = std::make_unique<FirstPaintWatch>(view);

  // The start callback runs beside the page load; the page's first calls may come
  // before it is done. It follows the shell's context, which the window's end ends.
  std::jthread startup([shell, onStartup = options.onStartup] {
    if (onStartup) onStartup(shell);
  });

  gtk_main();
  if (options.instance) options.instance->release();
  if (options.state) (void)options.state->save();  // a failure is logged once by the state
  icon.reset();
  firstPaint.reset();

  // In order: nothing new starts, the start-up (which may still be connecting) is
  // over before the stop callback tears down what it made, and every call thread has
  // ended before the process goes on to exit.
  shell->close();
  startup.join();
  if (options.onShutdown) options.onShutdown(shell);
  constexpr auto kGrace = std::chrono::seconds(5);
  if (!shell->waitForCalls(kGrace)) log::line("velk-zuzo: window closed with calls still running");
  shell->endCalls();
  return {};
}

}  // namespace velk::shell
