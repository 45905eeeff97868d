#include "app/tovi_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <filesystem>

#include "app/app_strings.h"
#include "app/interface_language.h"
#include "app/main_wnd.h"
#include "app/messages.h"
#include "app/modal.h"
#include "app/option_parser.h"
#include "app/resources.h"
#include "platform/settings/tovi_env.h"

namespace tovi {
namespace {

Application* gApplication = nullptr;

// A message box before (or without) the main window.
int OwnerlessMessage(const std::string& text, const std::string& caption, uint32_t type) {
    Window none;
    return none.MessageBox(text, caption, type);
}

}  // namespace

Application* Application::Current() {
    return gApplication;
}

Application::~Application() {
    if (gApplication == this) gApplication = nullptr;
}

bool Application::InitInstance() {
    if (gApplication) return false;
    gApplication = this;
    return true;
}

void Application::ExitInstance() {
    mainWindow_.reset();
}

std::unique_ptr<Window> Application::NewMainWindow() {
    return std::make_unique<Window>();
}

int32_t Application::CreateMainWindow() {
    mainWindow_ = NewMainWindow();
    if (!mainWindow_) return Window::kCreateFailed;
    const int32_t result = mainWindow_->Create();
    if (result < 0) {
        mainWindow_.reset();
        return result;
    }
    mainWindow_->Show();
    return 0;
}

bool Application::ProcessCommandLine(int, char**) {
    return true;
}

int Application::Run() {
    if (!InitInstance()) return -1;
    if (CreateMainWindow() < 0) {
        ExitInstance();
        return -1;
    }
    if (!ProcessCommandLine(argc_, argv_)) {
        ExitInstance();
        return 0;
    }
    // A signal that came during the command line's file has already closed the window.
    if (!endRequested_) gtk_main();
    ExitInstance();
    return exitCode_;
}

CToviApp::~CToviApp() {
    RemoveSignalSources();
    server_.Close();
}

void CToviApp::AddSignalSources() {
    RemoveSignalSources();
    AllowModalDialogs();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        signalSources_.push_back(g_unix_signal_add(
            signal,
            +[](gpointer self) -> gboolean {
                static_cast<CToviApp*>(self)->OnEndSignal();
                return G_SOURCE_CONTINUE;
            },
            this));
}

void CToviApp::RemoveSignalSources() {
    for (const unsigned id : signalSources_) g_source_remove(id);
    signalSources_.clear();
}

void CToviApp::OnEndSignal() {
    // As closing the window: playback stops, the loop ends and ExitInstance
    // takes down the engine, the streams (which finish their files) and the
    // socket. A dialog open at the time is answered as if closed.
    endRequested_ = true;
    EndModalDialogs();
    if (Window* window = GetMainWindow())
        window->WindowProc(WM_CLOSE, 0, 0);
    else if (gtk_main_level() > 0)
        gtk_main_quit();
}

std::string CToviApp::GetAppName() const {
    return Tr("Tovilane ビューアー");
}

CToviMainWnd* CToviApp::MainWindow() const {
    return dynamic_cast<CToviMainWnd*>(mainWindow_.get());
}

bool CToviApp::InitInstance() {
    ApplyUiLanguage();
    InstallAppStrings();
    InstallViewerResources();
    if (!Application::InitInstance()) return false;
    if (ToviEnv().IsInstalled()) {
        if (!ActivatePreviousInstance()) return false;
        AddSignalSources();
        return true;
    }
    OwnerlessMessage(LoadAppString(kStrNotInstalled), GetAppName(), MB_OK | MB_ICONERROR);
    return false;
}

void CToviApp::ExitInstance() {
    RemoveSignalSources();
    server_.Close();
    Application::ExitInstance();
}

std::unique_ptr<Window> CToviApp::NewMainWindow() {
    return std::make_unique<CToviMainWnd>();
}

bool CToviApp::ProcessCommandLine(int argc, char** argv) {
    OptionParser options(argc, argv, "hH?");
    if (options.Next() != -1) {
        OwnerlessMessage(LoadAppString(kStrUsage), GetAppName(), MB_OK | MB_ICONERROR);
        return false;
    }
    std::string name;
    if (options.NextIndex() < argc && argv[options.NextIndex()]) name = argv[options.NextIndex()];
    if (name.empty()) name = ToviEnv().GetDefaultSongPath();
    if (name.empty()) return true;
    return OpenFile(name);
}

bool CToviApp::OpenFile(const std::string& path) {
    CToviMainWnd* window = MainWindow();
    return window && window->OpenFile(path);
}

bool CToviApp::ActivatePreviousInstance() {
    socketPath_ = ui::InstanceSocketPath(kMainWindowClass);
    if (socketPath_.empty()) return true;  // no private folder: run without the rule
    if (SendToPreviousInstance(socketPath_, argc_, argv_)) return false;
    // The first instance: listen for later starts. A failure to listen
    // leaves this instance running on its own.
    server_.Listen(socketPath_, kHandOffTag, [this](const std::string& text) {
        if (CToviMainWnd* window = MainWindow()) window->ReceiveHandOff(text);
    });
    return true;
}

std::string MakeHandOffText(int argc, const char* const* argv) {
    // Argument 0, then the file arguments, one a line: the running instance
    // brings itself forward for any text and opens line 2 when there is one.
    // It runs in another folder, so a relative name is made absolute here;
    // a start with options hands over no file.
    std::string text = std::string(argc > 0 && argv[0] ? argv[0] : "") + "\n";
    OptionParser options(argc, argv, "hH?", false);
    if (options.Next() != -1) return text;
    for (int i = options.NextIndex(); i < argc; ++i) {
        std::string name = argv[i] ? argv[i] : "";
        if (!name.empty() && name[0] != '/') {
            std::error_code error;
            const std::filesystem::path full = std::filesystem::absolute(name, error);
            if (!error) name = full.lexically_normal().string();
        }
        text += name + "\n";
    }
    return text;
}

bool CToviApp::SendToPreviousInstance(const std::string& socketPath, int argc, char** argv) {
    return ui::SendToInstance(socketPath, kHandOffTag, MakeHandOffText(argc, argv)) !=
           ui::SendResult::kNoInstance;
}

}  // namespace tovi
