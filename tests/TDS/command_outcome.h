#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

// What a shell command said on its standard output and error, and how it ended.
struct CommandOutcome {
  int status = -1;  // -1 when ended by a signal
  std::string output;
};

inline CommandOutcome RunCommand(const std::string& command) {
  CommandOutcome run;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, pipe)) run.output += line;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}
