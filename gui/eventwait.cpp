/*
 * Lets the application thread wait for a Completion inside a local Qt event loop, set up as the
 * wait hook. The loop ends through a quit that the Completion's waker posts, or directly through
 * AbandonWait, which also marks the wait as given up. The running loop and that mark are shared at
 * file level; each wait saves and restores them, so that one wait can run inside another.
 */
#include "gui/eventwait.h"

#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <utility>

#include "core/base/worker.h"

namespace tolvik {
namespace {

// Eats keyboard and mouse input for its lifetime: a click or a key made
// during a wait does nothing, now or afterwards.
class InputDiscarder final : public QObject {
public:
    // Installed on the application object, the filter sees the events of every object in the
    // application's thread.
    InputDiscarder() { qApp->installEventFilter(this); }
    ~InputDiscarder() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }
};

QEventLoop* currentLoop = nullptr;
bool abandoned = false;

bool EventLoopWait(Completion& done) {
    if (!qApp || QThread::currentThread() != qApp->thread()) {
        // A local loop here would not serve the windows, so the thread simply blocks.
        done.Block();
        return true;
    }
    QEventLoop loop;
    QEventLoop* const outerLoop = std::exchange(currentLoop, &loop);
    const bool outerAbandoned = std::exchange(abandoned, false);
    {
        InputDiscarder discarder;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        // Posted rather than called: the waker may run on another thread, and a quit made before
        // exec() starts would be lost, while a posted one waits for the loop.
        done.SetWaker([&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
        // Also ends when the application quits: then the wait is given up.
        loop.exec();
        // The waker refers to the local loop, so it is cleared before the loop goes.
        done.SetWaker({});
        QGuiApplication::restoreOverrideCursor();
    }
    // An abandoned wait counts as unfinished even when the work was signalled meanwhile.
    const bool finished = !abandoned && done.Signalled();
    currentLoop = outerLoop;
    abandoned = outerAbandoned;
    return finished;
}

}  // namespace

void InstallEventLoopWait() { SetWaitHook(EventLoopWait); }

void AbandonWait() {
    if (!currentLoop) return;
    // Concerns the innermost wait alone; an outer one gets its own mark back.
    abandoned = true;
    currentLoop->quit();
}

}  // namespace tolvik
