// CpvxApp: start-up order, the event routing between the bridge and the UI loop, and shut-down.
#include "gui/frame/App.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "gui/core/ActivityLog.h"
#include "gui/frame/ActivityLogFrame.h"
#include "gui/core/BridgePage.h"
#include "gui/core/BridgeServer.h"
#include "gui/core/BrowserLaunch.h"
#include "gui/core/ChromiumCheck.h"
#include "gui/core/ConnManager.h"
#include "gui/core/InstanceChannel.h"
#include "gui/frame/MainFrame.h"
#include "gui/frame/RefusalWindow.h"
#include "gui/frame/RightView.h"
#include "gui/core/ShellDialogs.h"
#include "gui/core/UiLoop.h"
#include "gui/core/Updater.h"
#include "gui/core/VersionTexts.h"
#include "gui/pages/BaseHtmlDlg.h"
#include "gui/pages/UpdateTaskPool.h"
#include "platform/FileTail.h"
#include "platform/Paths.h"
#include "platform/ProcessGroup.h"
#include "platform/ProcessState.h"
#include "platform/RunProgram.h"
#include "platform/StopSignals.h"
#include "platform/TextFile.h"
#include "platform/WholeNumber.h"

namespace Gui {

std::optional<std::pair<int, int>> ParseLayoutSize(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto width = Platform::WholeNumber<int>(text.substr(0, comma));
  const auto height = Platform::WholeNumber<int>(text.substr(comma + 1));
  if (!width || !height) return std::nullopt;
  return std::make_pair(*width, *height);
}

std::optional<CpvxApp::Options> CpvxApp::ParseArguments(const std::vector<std::string>& words,
                                                        std::string& error) {
  Options options;
  for (const std::string& w : words) {
    if (w == "/ignore-instance") {
      options.ignoreInstance = true;
    } else if (w == "--no-browser") {
      options.noBrowser = true;
    } else {
      error = "pvx: unknown argument \"" + w + "\" (use /ignore-instance, --no-browser)";
      return std::nullopt;
    }
  }
  const char* browser = std::getenv("PVX_CHROMIUM");
  options.browser = browser != nullptr && *browser != '\0' ? browser : "chromium";
  options.updaterPath = Platform::PluginDir() + "/" + kUpdaterLibrary;
  return options;
}

CpvxApp::CpvxApp(Options options) : options_(std::move(options)) {
  // No updater (library missing, incomplete or unsafe): the program runs without update checks.
  updater_ = CFreshgrader::Bind(options_.updaterPath);
}

CpvxApp::~CpvxApp() {
  if (updater_) updater_->Close();
}

bool CpvxApp::CheckSingleInstance(Platform::CInstanceLock& lock, const std::string& path,
                                  bool ignore, std::string& message) {
  const Platform::Result taken = lock.Acquire(path);
  if (taken.ok()) return true;
  if (taken.error() == EWOULDBLOCK) {
    if (ignore) return true;
    message = kAnotherInstanceText;
    return false;
  }
  message = kAnotherInstanceText;
  if (taken.error() != EACCES && taken.error() != EEXIST)
    message += " Last error " + std::to_string(taken.error()) + ".";
  return ignore;
}

namespace {

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A private folder (0700, an existing one made so) in the user's configuration folder, which is
// made as the key store makes it when it is missing (0755), whatever the umask.
std::string PrivateUserDir(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(Platform::UserStoreDir()) / name;
  (void)Platform::MakeFolders(Platform::UserStoreDir(), 0755);
  (void)Platform::MakeFolders(dir.string(), 0700);
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return dir.string();
}

// The browser's profile.
std::string ProfileDir() { return PrivateUserDir("chromium-profile"); }

// How long a second start waits for the running pvx to answer.
constexpr std::chrono::seconds kInstanceAnswerWait{5};
// How often the browser of the main window is looked at until its window opens, and how long a
// window may still take to open after that browser ended (one that hands the window to a browser
// already running on the profile ends at once).
constexpr std::chrono::milliseconds kBrowserPoll{250};
constexpr std::chrono::seconds kBrowserGrace{5};
// The most of the browser's output that a failed start shows.
constexpr size_t kBrowserOutputTail = 4096;
constexpr size_t kBrowserOutputLines = 6;

// Waits for a stop signal (SIGINT, SIGTERM, SIGHUP) on its own thread and quits the loop when one
// comes. The destructor ends the wait and joins, so the thread never outlives the loop it refers
// to, whichever way Run() returns.
class CStopSignalWaiter {
 public:
  explicit CStopSignalWaiter(UiLoop& loop)
      : thread_([this, &loop] {
          const int signal = Platform::WaitForStopSignal();
          if (state_.exchange(kSignalled) == kLeaving) return;  // woken by the destructor
          std::fprintf(stderr, "pvx: stopped by signal %d\n", signal);
          loop.Quit(0);
        }) {}
  ~CStopSignalWaiter() {
    if (state_.exchange(kLeaving) == kWaiting) Platform::RaiseStopSignal();
    thread_.join();
  }
  CStopSignalWaiter(const CStopSignalWaiter&) = delete;
  CStopSignalWaiter& operator=(const CStopSignalWaiter&) = delete;

 private:
  enum EState { kWaiting, kSignalled, kLeaving };
  std::atomic<EState> state_{kWaiting};
  std::thread thread_;
};

}  // namespace

void CpvxApp::Refuse(const std::string& text, bool browserRuns) const {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (options_.noBrowser) return;
  if (browserRuns) {
    const std::string profile = PrivateUserDir("chromium-profile-notice");
    if (ShowRefusalWindow(options_.browser, text, profile)) return;
  }
  if (!ShowPlainNotice(text))
    std::fprintf(stderr, "pvx: no window can show this (neither %s nor xmessage starts)\n",
                 options_.browser.c_str());
}

std::string CpvxApp::BrowserOutputPath() {
  return (std::filesystem::path(Platform::UserStoreDir()) / "chromium-output.txt").string();
}

int CpvxApp::Run() {
  Platform::PrepareStopSignals();
  if (!options_.noBrowser) {
    const std::optional<std::string> program = Platform::FindProgram(options_.browser);
    if (!program) {
      Refuse(BrowserMissingText(options_.browser), false);
      return 1;
    }
    options_.browser = *program;
  }
  if (!options_.noBrowser && !CheckChromium(options_.browser)) {
    Refuse(kChromiumTooOldText);
    return 1;
  }
  std::string instanceText;
  const bool mayRun = CheckSingleInstance(instance_, Platform::InstanceLockPath(),
                                          options_.ignoreInstance, instanceText);
  if (!mayRun) {
    // A running pvx brings its window forward; only one that does not answer is a refusal.
    if (AskRunningInstanceToShow(InstanceChannelPath(), kInstanceAnswerWait)) {
      std::fprintf(stderr, "pvx: the running instance shows its window\n");
      return 0;
    }
    Refuse(instanceText);
    return 1;
  }
  if (!instanceText.empty()) std::fprintf(stderr, "%s\n", instanceText.c_str());
  if (updater_ && !CheckForUpdates(updater_, false, {})) return 0;

  CConnManager& manager = CConnManager::GetInstance();
  manager.SetLogSink([](const std::string& line) { LogActivity(line); });
  manager.ConnectPipe();
  StartingFlag().store(true);

  UiLoop loop;
  const TargetId app = loop.AddTarget();
  const MessageId kEvent = UiLoop::RegisterMessage("BridgeEvent");
  BridgeServer server(ResourceTable::Embedded(), [&](const std::string& page, const Json& event) {
    loop.Post(app, Message(kEvent, 0, 0, std::make_pair(page, event)));
  });
  if (const auto started = server.Start(); !started) {
    std::fprintf(stderr, "pvx: %s\n", started.message().c_str());
    return 1;
  }
  BridgePage shell(server, "/shell.html");
  std::map<std::string, std::unique_ptr<BridgePage>> documents;
  for (const SPageKey& k : PageKeys())
    documents[k.key] = std::make_unique<BridgePage>(server, k.path);

  CShellDialogs dialogs(loop, shell);
  InstallDialogs(&dialogs);
  CUpdateTaskPool pool(loop);
  auto view = std::make_unique<CRightView>(
      loop, manager, [&](const std::string& key) -> PageDocument& { return *documents.at(key); },
      shell);
  for (CBaseHtmlDlg* page : view->Pages()) page->SetPool(&pool);
  BridgePage logDocument(server, CActivityLogFrame::kPage);
  auto logFrame = std::make_unique<CActivityLogFrame>(loop, manager);
  logFrame->SetDocuments(&logDocument, &shell);

  // A second start of pvx asks through this channel for the window.
  const MessageId kShowWindow = UiLoop::RegisterMessage("ShowWindowOfRunningInstance");
  CInstanceChannel channel([&loop, app, kShowWindow] { loop.Post(app, Message(kShowWindow)); });
  loop.On(app, kShowWindow, [&](const Message&) -> std::int64_t {
    std::fprintf(stderr, "pvx: another start asked for the window\n");
    shell.Call("shellFocus", {});
    return 0;
  });
  if (!options_.ignoreInstance) {
    if (const Platform::Result opened = channel.Start(InstanceChannelPath()); !opened.ok())
      std::fprintf(stderr, "pvx: a second start cannot reach this one: %s\n",
                   opened.message().c_str());
  }

  CMainFrame::Hooks hooks;
  hooks.about = [&] { dialogs.About(VersionLine(GetProductVersion(), GetFileVersionText())); };
  hooks.checkForUpdates = [&] {
    if (updater_) CheckForUpdates(updater_, true, [&] { loop.Quit(0); });
  };
  hooks.openUrl = [this](const std::string& url) {
    const bool asRoot = Platform::RunsAsRoot();
    std::string reason;
    if (!options_.noBrowser && !asRoot) {
      const auto started = Platform::StartDetached({options_.browser, url});
      if (started.result.ok()) return;
      reason = started.result.message();
    }
    Dialogs().MessageBox(PageNotOpenedText(url, options_.noBrowser, asRoot, reason), kBoxCaption,
                         BoxButtons::Ok, BoxIcon::Information);
  };
  hooks.started = [] { std::fprintf(stderr, "pvx: the window is open\n"); };
  auto frame =
      std::make_unique<CMainFrame>(loop, manager, *view, shell, logFrame.get(), std::move(hooks));
  logFrame->SetMainWindow(frame->Window());
  logFrame->Create();
  pool.Start();

  std::unique_ptr<BrowserStartWatch> browserWatch;  // made once the browser started
  ShellLifetime lifetime(loop, std::chrono::seconds(3), [&] {
    std::fprintf(stderr, "pvx: the window was closed\n");
    loop.Quit(0);
  });
  // The keys typed after a command of the user (a command link, a button) wait in the window until
  // the program has followed it (its "hold" number, answered by shellKeysFree). The answer is
  // queued once the command's own handler has run, behind what that handler queued (the page
  // switch it asks for), so the keys go to the page the command opens.
  const MessageId kKeysFree = UiLoop::RegisterMessage("KeysFree");
  loop.On(app, kKeysFree, [&](const Message& m) -> std::int64_t {
    shell.Call("shellKeysFree", {std::to_string(m.wParam)});
    return 0;
  });
  loop.On(app, kEvent, [&](const Message& m) -> std::int64_t {
    const auto& [page, event] = std::any_cast<const std::pair<std::string, Json>&>(m.payload);
    const std::string ev = event.value("ev", "");
    struct KeysFreeAfter {
      UiLoop& loop;
      TargetId target;
      MessageId message;
      std::uint64_t hold;
      ~KeysFreeAfter() {
        if (hold != 0) loop.Post(target, Message(message, hold));
      }
    } keysFree{loop, app, kKeysFree,
               event.contains("hold") && event["hold"].is_number_unsigned()
                   ? event["hold"].get<std::uint64_t>()
                   : 0};
    if (page == CActivityLogFrame::kPage) {
      logFrame->HandleEvent(event);
      return 0;
    }
    if (page != "/shell.html") {
      if (CBaseHtmlDlg* target = view->PageForPath(page); target != nullptr)
        target->HandleEvent(event);
      return 0;
    }
    lifetime.OnShellEvent(ev);
    if (browserWatch) browserWatch->OnShellEvent(ev);
    if (ev == "ready") {
      shell.Call("shellCaption",
                 {Caption(), VersionLine(GetProductVersion(), GetFileVersionText())});
      for (const SPageKey& k : PageKeys()) shell.Call("shellAddPage", {k.key, k.path});
      frame->OnShellReady();
    } else if (ev == "closed") {
      dialogs.CancelAll();
    } else if (ev == "click") {
      frame->OnCommand(event.value("id", ""));
    } else if (ev == "answer") {
      const std::string token = event.value("token", "");
      const Json value = event.contains("value") ? event["value"] : Json();
      if (token == "layout:size") {
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        if (const auto size = ParseLayoutSize(text))
          view->Resize(size->first, size->second);
        else
          std::fprintf(stderr, "pvx: the shell reported a malformed size \"%s\"\n", text.c_str());
      } else {
        dialogs.OnAnswer(token, value);
      }
    }
    return 0;
  });

  CStopSignalWaiter stopSignals(loop);

  // The window's browser and every process it starts end with pvx, whichever way it ends: here
  // after the loop, from the destructor on any other way out, by the system when pvx is killed.
  Platform::CProcessGroup browser;
  bool started = true;  // the address is out or the browser runs
  if (options_.noBrowser) {
    Print("URL " + server.LaunchUrl());
  } else {
    const bool asRoot = Platform::RunsAsRoot();
    if (asRoot)
      std::fprintf(stderr, "pvx: running as root: the window's browser runs without its sandbox\n");
    const Platform::Result launched = browser.Start(
        BrowserCommand(options_.browser, server.LaunchUrl(), ProfileDir(), asRoot),
        BrowserOutputPath());
    started = launched.ok();
    if (!started) {
      Refuse("pvx: cannot start " + options_.browser + ": " + launched.message(), false);
    } else {
      browserWatch = std::make_unique<BrowserStartWatch>(
          loop, browser.Pid(), kBrowserPoll, kBrowserGrace,
          [&browser](int) { return browser.Running(); }, [&] {
            const char* display = std::getenv("DISPLAY");
            const Platform::FileTailRead output =
                Platform::ReadFileTail(BrowserOutputPath(), kBrowserOutputTail);
            Refuse(BrowserEndedText(options_.browser, display != nullptr ? display : "",
                                    LastLines(output.bytes, kBrowserOutputLines)),
                   false);
            loop.Quit(1);
          });
    }
  }
  const int code = started ? loop.Run() : 1;
  browserWatch.reset();
  browser.End();

  channel.Stop();
  InstallDialogs(nullptr);
  pool.Stop();
  frame.reset();
  manager.Stop();
  manager.ClosePipe();
  logFrame.reset();
  view.reset();
  server.Stop();
  return code;
}

}  // namespace Gui
