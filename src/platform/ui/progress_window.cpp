#include "qfui/progress_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qfui/qfui.h"

namespace {

class ProgressWidget;

// Shared by the caller's handle and the widget. The lock orders a Cancel in
// progress against close: once closed is set under it, no cancel call starts,
// and close waits for one already running. It is recursive because the
// cancel call may close the window on the same thread.
struct ProgressState {
    std::recursive_mutex lock;
    std::atomic<bool> closed{false};
    void (*onCancel)(void*) = nullptr;
    void* context = nullptr;
    QPointer<ProgressWidget> widget;  // GUI thread only

    void Cancel() {
        std::lock_guard guard(lock);
        if (!closed && onCancel) onCancel(context);
    }
};

bool OnGuiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

// Runs work on the GUI thread: now when called there, else queued behind
// the earlier calls.
void OnGui(std::function<void()> work) {
    if (OnGuiThread()) {
        work();
        return;
    }
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

class ProgressWidget : public QWidget {
public:
    ProgressWidget(std::shared_ptr<ProgressState> state, QWidget* parent, const QString& title,
                   const QString& pageText, const QString& cancelText, bool topmost)
        : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint | (topmost ? Qt::WindowStaysOnTopHint : Qt::Widget)),
          state_(std::move(state)), previousFocus_(QApplication::activeWindow()) {
        setObjectName(QStringLiteral("NrtProgressWindow"));
        setAttribute(Qt::WA_DeleteOnClose);
        // Closing it never ends the program, whatever else is open.
        setAttribute(Qt::WA_QuitOnClose, false);
        // Usable even when it opens over an owner the scan has disabled.
        setEnabled(true);
        setWindowTitle(title);

        // Laid out in dialog units of the window's font: a quarter of the
        // width and of the height of "W".
        const QFontMetrics metrics(font());
        const int cx = metrics.horizontalAdvance(QLatin1Char('W'));
        const int cy = metrics.height();
        auto ux = [cx](int units) { return units * cx / 4; };
        auto uy = [cy](int units) { return units * cy / 4; };
        const int half = metrics.horizontalAdvance(cancelText) * 4 / 3;
        setFixedSize(ux(80), uy(32));

        label_ = new QLabel(pageText, this);
        label_->setObjectName(QStringLiteral("page"));
        label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label_->setGeometry(ux(8), uy(3), ux(64), uy(5));

        bar_ = new QProgressBar(this);
        bar_->setRange(0, 100);
        bar_->setValue(0);
        bar_->setTextVisible(false);
        bar_->setGeometry(ux(8), uy(8), ux(64), uy(6));

        button_ = new QPushButton(cancelText, this);
        button_->setDefault(true);
        button_->setGeometry(ux(40) - half, uy(16), 2 * half, uy(7));
        QObject::connect(button_, &QPushButton::clicked, this, [this] { state_->Cancel(); });

        if (parent) {
            const QRect over = parent->frameGeometry();
            move(over.center() - QPoint(width() / 2, height() / 2));
        } else {
            move(1, 1);
        }
    }

    void SetPageLabel(const QString& text) { label_->setText(text); }
    void SetPosition(int position) { bar_->setValue(position); }

    // Closed by its owner: no Cancel, and the window that had the focus gets it back.
    void CloseByOwner() {
        closingByOwner_ = true;
        close();
        if (previousFocus_ && previousFocus_ != this) {
            previousFocus_->raise();
            previousFocus_->activateWindow();
        }
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        button_->setFocus();
    }

    // Esc is Cancel, wherever the focus is in the window.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            state_->Cancel();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    // Closing by the title bar counts as Cancel.
    void closeEvent(QCloseEvent* event) override {
        if (!closingByOwner_) state_->Cancel();
        event->accept();
    }

private:
    std::shared_ptr<ProgressState> state_;
    QPointer<QWidget> previousFocus_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* button_ = nullptr;
    bool closingByOwner_ = false;
};

}  // namespace

struct QfProgressWindow {
    std::shared_ptr<ProgressState> state;
};

namespace {

// Applies a change to the widget on the GUI thread, unless the window was
// closed (by its owner or its title bar) meanwhile.
void Change(QfProgressWindow* window, std::function<void(ProgressWidget*)> change) {
    if (!window) return;
    std::shared_ptr<ProgressState> state = window->state;
    OnGui([state, change = std::move(change)] {
        if (state->closed) return;
        if (ProgressWidget* widget = state->widget.data()) change(widget);
    });
}

void SetPageLabel(QfProgressWindow* window, const char* text) {
    Change(window, [text = QString::fromLocal8Bit(text ? text : "")](ProgressWidget* w) { w->SetPageLabel(text); });
}

void SetTitle(QfProgressWindow* window, const char* title) {
    Change(window, [title = QString::fromLocal8Bit(title ? title : "")](ProgressWidget* w) { w->setWindowTitle(title); });
}

void SetPosition(QfProgressWindow* window, int position) {
    if (position < 0 || position > 100) return;
    Change(window, [position](ProgressWidget* w) { w->SetPosition(position); });
}

void Close(QfProgressWindow* window) {
    if (!window) return;
    std::shared_ptr<ProgressState> state = std::move(window->state);
    delete window;
    {
        std::lock_guard guard(state->lock);
        state->closed = true;
    }
    OnGui([state] {
        if (ProgressWidget* widget = state->widget.data()) widget->CloseByOwner();
    });
}

}  // namespace

extern "C" QF_EXPORT QfProgressWindow* QfCreateProgressWindow(const QfProgressWindowRequest* request,
                                                              QfProgressWindowCalls* calls) {
    if (!request || !calls || !qfui::Installed()) return nullptr;
    auto state = std::make_shared<ProgressState>();
    state->onCancel = request->onCancel;
    state->context = request->context;
    const QString title = QString::fromLocal8Bit(request->title ? request->title : "");
    const QString pageText = QString::fromLocal8Bit(request->pageText ? request->pageText : "");
    const QString cancelText = QString::fromLocal8Bit(request->cancelText ? request->cancelText : "");
    const HWND owner = request->owner;
    const bool topmost = request->topmost != 0;
    OnGui([state, title, pageText, cancelText, owner, topmost] {
        if (state->closed) return;
        QWidget* parent = qfui::Widget(owner);
        auto* widget = new ProgressWidget(state, parent ? parent->window() : nullptr, title, pageText, cancelText,
                                          topmost);
        state->widget = widget;
        widget->show();
    });
    *calls = QfProgressWindowCalls{&SetPageLabel, &SetTitle, &SetPosition, &Close};
    return new QfProgressWindow{std::move(state)};
}
