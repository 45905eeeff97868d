// The program's life: start-up checks, the single-instance rule, the main
// window, the command line and the main loop. Main-loop thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/window.h"
#include "platform/ui/instance_socket.h"

namespace tovi {

class CToviMainWnd;

inline constexpr const char* kHandOffTag = "TOVILANE_PC_VIEWER_CLIPBOARD_FORMAT";

// What a second start hands over: argument 0 and its file arguments, each
// made absolute against this process's working folder, one a line.
std::string MakeHandOffText(int argc, const char* const* argv);

class Application {
  public:
    Application(int argc, char** argv) : argc_(argc), argv_(argv) {}
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    virtual ~Application();

    virtual int Run();
    virtual std::string GetAppName() const { return "Application"; }
    Window* GetMainWindow() const { return mainWindow_.get(); }
    virtual bool InitInstance();
    virtual void ExitInstance();
    virtual int32_t CreateMainWindow();
    virtual bool ProcessCommandLine(int argc, char** argv);
    virtual std::unique_ptr<Window> NewMainWindow();

    static Application* Current();

  protected:
    int argc_;
    char** argv_;
    std::unique_ptr<Window> mainWindow_;
    int exitCode_ = 0;
    bool endRequested_ = false;  // the program was told to end before its loop ran
};

class CToviApp : public Application {
  public:
    using Application::Application;
    ~CToviApp() override;

    std::string GetAppName() const override;
    bool InitInstance() override;
    void ExitInstance() override;
    bool ProcessCommandLine(int argc, char** argv) override;
    std::unique_ptr<Window> NewMainWindow() override;

    virtual bool OpenFile(const std::string& path);
    // True when no other instance runs; false once one was found and handed
    // the arguments.
    virtual bool ActivatePreviousInstance();
    virtual bool SendToPreviousInstance(const std::string& socketPath, int argc, char** argv);

    CToviMainWnd* MainWindow() const;

  private:
    // SIGTERM, SIGINT and SIGHUP end the program on the main loop.
    void AddSignalSources();
    void RemoveSignalSources();
    void OnEndSignal();

    ui::InstanceServer server_;
    std::vector<unsigned> signalSources_;
    std::string socketPath_;
};

}  // namespace tovi
