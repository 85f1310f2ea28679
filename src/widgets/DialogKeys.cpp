/*
 * Swallows Enter, Return and Esc for one window through an application-wide event filter that
 * checks whether the key's target is the window or lies inside it.
 */
#include "widgets/DialogKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace {

// Installed on the application, because the focused child sees a key before its dialog does.
class EnterEscFilter : public QObject {
public:
    // Parented to window, so the filter is destroyed with it and m_window never refers to a
    // deleted widget.
    explicit EnterEscFilter(QWidget& window) : QObject(&window), m_window(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
            type != QEvent::ShortcutOverride)
            return false;
        // Only the three key event types reach this cast, so the cast is valid.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && (widget == &m_window || m_window.isAncestorOf(widget));
    }

private:
    QWidget& m_window;
};

}  // namespace

void IgnoreEnterAndEsc(QWidget& window)
{
    qApp->installEventFilter(new EnterEscFilter(window));
}
