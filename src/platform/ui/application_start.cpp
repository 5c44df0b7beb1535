// Starting Qt on the display the check found usable.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QLibrary>
#include <QString>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display_answer_watch.h"
#include "never_destroyed.h"
#include "qfui/display.h"

namespace qfui {
namespace {

// Needs no display and comes with every Qt installation.
constexpr char kFallback[] = "offscreen";

std::string Base(const std::string& platform) {
  std::string base = platform.substr(0, platform.find(':'));
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The display's name as the one line gives it, after "the X display" or the like.
std::string Named(const std::string& platform) {
  const std::string base = Base(platform);
  if (base == "xcb") return "the X display \"" + Env("DISPLAY") + "\"";
  if (base.rfind("wayland", 0) == 0) {
    const std::string name = Env("WAYLAND_DISPLAY");
    return "the Wayland display \"" + (name.empty() ? std::string("wayland-0") : name) + "\"";
  }
  return "the Qt platform \"" + platform + "\"";
}

// Why Qt's plugin for the platform does not load, as its loader says (the
// library it needs and what is wrong with it); empty when one of the
// platform's plugins loads.
std::string PluginRefusal(const std::string& platform) {
  QStringList folders;
  const QString own = QString::fromLocal8Bit(Env("QT_QPA_PLATFORM_PLUGIN_PATH"));
  if (!own.isEmpty()) folders << own;
  for (const QString& folder : QCoreApplication::libraryPaths()) folders << folder + "/platforms";
  std::string refusal;
  for (const QString& folder : folders) {
    const QDir dir(folder);
    for (const QString& file : dir.entryList({"libq" + QString::fromStdString(Base(platform)) + "*.so"}, QDir::Files)) {
      QLibrary plugin(dir.filePath(file));
      if (plugin.load()) return {};
      if (refusal.empty()) refusal = plugin.errorString().toStdString();
    }
  }
  return refusal;
}

// Why the display's platform did not start, though the display answered
// the check: Qt's connection went unanswered (silent), Qt's plugin for it
// does not load, or the display refused Qt's connection.
std::string Refused(const std::string& platform, bool silent) {
  const std::string base = Base(platform);
  if (silent)
    return Named(platform) + " cannot be reached: it answered the check, then did not answer Qt's connection within " +
           std::to_string(kDisplayAnswerLimit.count()) + " s";
  if (const std::string refusal = PluginRefusal(platform); !refusal.empty())
    return Named(platform) + " cannot be used: Qt's platform plugin \"" + base + "\" does not load: " + refusal;
  if (base == "xcb" || base.rfind("wayland", 0) == 0)
    return Named(platform) + " cannot be reached: it answered the check, then refused Qt's connection";
  return "the Qt platform \"" + platform + "\" could not be started";
}

// What Qt says on this thread while its application is made, kept until it
// is known whether that start reached the display. Guarded by lock; one
// start at a time (starting).
struct StartMessages {
  struct Message {
    QtMsgType type;
    std::string category, text;
  };
  std::mutex starting;
  std::mutex lock;
  std::thread::id thread;
  QtMessageHandler previous = nullptr;
  std::vector<Message> kept;
};

// Never destroyed: Qt may call the handler from any thread until the process's end.
StartMessages& Messages() {
  static StartMessages& messages = NeverDestroyed<StartMessages>();
  return messages;
}

void Pass(QtMessageHandler to, QtMsgType type, const std::string& category, const std::string& text) {
  const QMessageLogContext context(nullptr, 0, nullptr, category.empty() ? nullptr : category.c_str());
  to(type, context, QString::fromStdString(text));
}

void Keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  StartMessages& messages = Messages();
  QtMessageHandler previous = nullptr;
  {
    std::lock_guard guard(messages.lock);
    previous = messages.previous;
    // A fatal message ends the process as soon as it is handled: what was kept goes out first.
    if (std::this_thread::get_id() == messages.thread && type != QtFatalMsg) {
      messages.kept.push_back({type, context.category ? context.category : "", text.toStdString()});
      return;
    }
    if (type == QtFatalMsg)
      for (const StartMessages::Message& kept : std::exchange(messages.kept, {}))
        Pass(previous, kept.type, kept.category, kept.text);
  }
  previous(type, context, text);
}

}  // namespace

std::string QtPlatforms(const DisplayCheck& display) {
  if (Base(display.platform) == kFallback) return display.platform;
  return display.platform + ";" + kFallback;
}

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv, DisplayCheck& display, std::string* problem) {
  StartMessages& messages = Messages();
  std::lock_guard starting(messages.starting);
  {
    std::lock_guard guard(messages.lock);
    messages.thread = std::this_thread::get_id();
    messages.kept.clear();
    messages.previous = qInstallMessageHandler(&Keep);
  }
  std::unique_ptr<QApplication> app;
  bool silent = false;
  {
    DisplayAnswerWatch watch(kDisplayAnswerLimit);
    app = std::make_unique<QApplication>(argc, argv);
    silent = watch.GaveUp();
  }
  display.held.reset();
  std::vector<StartMessages::Message> kept;
  QtMessageHandler previous = nullptr;
  {
    std::lock_guard guard(messages.lock);
    qInstallMessageHandler(messages.previous);
    previous = messages.previous;
    messages.thread = {};
    kept = std::exchange(messages.kept, {});
  }
  if (QGuiApplication::platformName().toStdString() != Base(display.platform)) {
    // What Qt said of the display that refused it is in the one line instead.
    const std::string why = Refused(display.platform, silent);
    app.reset();
    if (problem) *problem = why;
    return nullptr;
  }
  for (const StartMessages::Message& message : kept) Pass(previous, message.type, message.category, message.text);
  return app;
}

}  // namespace qfui
