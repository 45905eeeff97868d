#include "app/tovi_app.h"

#include <gtk/gtk.h>

#include "app/app_strings.h"
#include "app/main_wnd.h"
#include "app/messages.h"
#include "app/option_parser.h"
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
    gtk_main();
    ExitInstance();
    return exitCode_;
}

CToviApp::~CToviApp() {
    server_.Close();
}

std::string CToviApp::GetAppName() const {
    return "Tovilane ビューアー";
}

CToviMainWnd* CToviApp::MainWindow() const {
    return dynamic_cast<CToviMainWnd*>(mainWindow_.get());
}

bool CToviApp::InitInstance() {
    InstallAppStrings();
    if (!Application::InitInstance()) return false;
    if (ToviEnv().IsInstalled()) return ActivatePreviousInstance();
    OwnerlessMessage(LoadAppString(kStrNotInstalled), GetAppName(), MB_OK | MB_ICONERROR);
    return false;
}

void CToviApp::ExitInstance() {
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

bool CToviApp::SendToPreviousInstance(const std::string& socketPath, int argc, char** argv) {
    // Every argument, argument 0 included, one a line: the running instance
    // brings itself forward for any text and opens line 2 when there is one.
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i] ? argv[i] : "") + "\n";
    return ui::SendToInstance(socketPath, kHandOffTag, text) != ui::SendResult::kNoInstance;
}

}  // namespace tovi
