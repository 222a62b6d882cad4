// The commands of tunehaul-cli. Each returns the process exit code (cli_common.h).
#pragma once

#include "client/cli/cli_args.h"

namespace tunehaul::cli {

// login USER [PASSWORD]: logs in (the password from standard input when not given) and keeps
// the credentials as the login window does with "remember password" and "automatic login"
// ticked, for later commands and the client's automatic login.
int Login(const Arguments& args);
// logout: forgets the kept password and turns the automatic login off.
int Logout(const Arguments& args);
// search [KEYWORD] [--lang L] [--category C] [--page N]: one page of the catalogue, numbered.
int Search(const Arguments& args);
// add N... | add --link URL --path PATH --size BYTES [--name NAME] [--link ...] | add --links FILE
// [--again]: sends songs of the last search, links or a song list file (cli_links.h) to the
// download list, all in one batch.
int Add(const Arguments& args);

// list: the download list with state, percent, speed and time left.
int List(const Arguments& args);
// start ID... / pause ID... / top ID...: queue the downloads again, pause running ones, move
// them to the front of the list.
int Start(const Arguments& args);
int Pause(const Arguments& args);
int Top(const Arguments& args);
// delete [--files] ID...: removes downloads (and their files).
int Delete(const Arguments& args);
// wait [--timeout SECONDS]: runs the downloads until none is waiting or running, showing
// progress.
int Wait(const Arguments& args);

}  // namespace tunehaul::cli
