#include "screen_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <map>

namespace xscreen {

bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::sync();
    for (int i = 0; i < 5; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QWidget* TopLevel(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    return nullptr;
}

QWidget* Child(QWidget* parent, const char* name) { return parent->findChild<QWidget*>(QLatin1String(name)); }

void Click(QWidget* target, QPoint at, Qt::MouseButton button) {
    const QPointF local(at), global(target->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

bool Exposed(QWidget* window) {
    return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

QImage Shot(QWidget* window, const QString& name) {
    Settle();
    QScreen* screen = window->screen();
    const QRect frame = window->frameGeometry();
    const QPixmap pixmap = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QImage image = pixmap.toImage();
    if (name.isEmpty()) return image;
    pixmap.save(QStringLiteral(QF_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    static std::map<QByteArray, QString> saved;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    const QByteArray key = hash.result();
    const auto [it, added] = saved.emplace(key, name);
    if (!added && it->second != name)
        ADD_FAILURE() << "screenshot " << name.toStdString() << " shows the same as " << it->second.toStdString();
    return image;
}

}  // namespace xscreen
