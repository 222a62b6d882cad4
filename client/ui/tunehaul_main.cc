// Songwarden, the windowed client: the application on the GTK desktop.
#include <cstdio>
#include <string>
#include <vector>

#include "client/framework/gtk_backend.h"
#include "client/framework/gtk_desktop.h"
#include "client/ui/client_app.h"
#include "client/ui/main_frame.h"
#include "platform/folders.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto backend = SkinUI::GtkBackend::Create();
  if (!backend) {
    std::fprintf(stderr, "Tunehaul: %s\n", backend.error().message.c_str());
    return 1;
  }
  SkinUI::GtkBackend& gtk = **backend;
  SkinUI::GtkDesktop desktop(gtk);
  tunehaul::CClientApp app(tunehaul::ClientAppHost(
      gtk, desktop, [&gtk] { gtk.Run(); }, [&gtk] { gtk.Quit(0); },
      tunehaul::FindResourceFolder(platform::ExecutablePath())));
  // Asked to end (a logout, a kill): the window closes as its exit command closes it, so the
  // lists and settings are written as on any exit.
  gtk.OnTerminationSignals([&app] {
    if (tunehaul::CMainFrame* window = app.MainWindow()) {
      window->PostMessage(SkinUI::kMsgClose);
    }
  });
  return app.Run(args);
}
