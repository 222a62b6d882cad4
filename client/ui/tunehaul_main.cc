// Songwarden, the windowed client: the application on the GTK desktop.
#include <cstdio>
#include <string>
#include <vector>

#include "client/framework/gtk_backend.h"
#include "client/framework/gtk_browser.h"
#include "client/framework/gtk_desktop.h"
#include "client/ui/client_app.h"
#include "client/ui/main_frame.h"
#include "platform/folders.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto backend = SkinUI::GtkBackend::Create();
  if (!backend) {
    std::fprintf(stderr, "Tunehaul: %s\n", backend.error().message.c_str());
    return 1;
  }
  SkinUI::GtkBackend& gtk = **backend;
  SkinUI::GtkDesktop desktop(gtk);
  // The notice window's pages, with WebKitGTK.
  SkinUI::InstallGtkBrowser(gtk);
  tunehaul::ClientAppHost host(
      gtk, desktop, [&gtk] { gtk.Run(); }, [&gtk] { gtk.Quit(0); },
      tunehaul::FindResourceFolder(platform::ExecutablePath()));
  // Asked to end (a logout, a kill) once the window exists: the window closes as its exit
  // command closes it, so the lists and settings are written as on any exit. Before that the
  // signals end the program at once (nothing is changed yet), and a second request ends it
  // even when the first cannot be carried out (a box opened after it waits for an answer).
  host.started = [&gtk, &desktop](tunehaul::CMainFrame& window) {
    gtk.OnTerminationSignals([&gtk, &desktop, &window, asked = false](int signal) mutable {
      if (asked) platform::EndBySignal(signal);
      asked = true;
      // Nothing waits for an answer: an open message box, chooser or menu gives way as if
      // closed, and the login and settings windows close (the settings window applies what
      // it shows, as on any close).
      desktop.DismissOpen();
      gtk.CloseModalWindows();
      window.PostMessage(SkinUI::kMsgClose);
    });
  };
  tunehaul::CClientApp app(std::move(host));
  return app.Run(args);
}
