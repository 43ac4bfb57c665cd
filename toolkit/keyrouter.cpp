#include "toolkit/keyrouter.h"

#include "toolkit/controls.h"
#include "toolkit/guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>

namespace toolkit {

KeyRouter::KeyRouter(QWidget* mainWindow) : QObject(mainWindow), m_main(mainWindow) {
    qApp->installEventFilter(this);
}

KeyRouter::~KeyRouter() {
    if (qApp)
        qApp->removeEventFilter(this);
}

void KeyRouter::AddShortcut(const QKeySequence& key, MenuItem* item) {
    m_shortcuts.push_back({key, item});
}

void KeyRouter::AddWindow(QWidget* window, KeyRule ownRule) {
    m_windows.push_back({window, std::move(ownRule)});
}

bool KeyRouter::mainEnabled() const {
    return m_main && OwnEnabled(m_main);
}

void KeyRouter::OfferKey(int key) {
    if (m_keyRule)
        m_keyRule(key);
}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::Wheel)
        return false;
    if (!watched->isWidgetType())
        return false;
    auto* receiver = static_cast<QWidget*>(watched);
    if (type == QEvent::KeyPress)
        return keyPress(receiver, static_cast<QKeyEvent*>(event));
    wheel(receiver, static_cast<QWheelEvent*>(event));
    return false;
}

bool KeyRouter::keyPress(QWidget* receiver, QKeyEvent* e) {
    // A key the focused control ignores travels up to its parents through this
    // filter again; only its first receiver counts.
    QWidget* focus = QApplication::focusWidget();
    if (focus ? receiver != focus : !receiver->isWindow())
        return false;
    QWidget* window = receiver->window();
    if (!m_main)
        return false;

    if (window == m_main) {
        // A disabled window takes no keys at all, its shortcuts and rule included.
        if (!mainEnabled())
            return true;
        const QKeySequence pressed(e->keyCombination());
        for (const Shortcut& s : m_shortcuts) {
            if (s.key.matches(pressed) == QKeySequence::ExactMatch) {
                if (s.item && s.item->Enabled())
                    Guarded([&] { s.item->Click(); });
                return true;
            }
        }
        Guarded([&] { OfferKey(e->key()); });
        return false;
    }

    for (const Secondary& w : m_windows) {
        if (w.window != window)
            continue;
        int key = e->key();
        if (w.rule)
            Guarded([&] { w.rule(key); });
        if (key != 0 && mainEnabled())
            Guarded([&] { OfferKey(key); });
        return false;
    }
    return false;
}

void KeyRouter::wheel(QWidget* receiver, QWheelEvent* e) {
    if (!m_main || receiver->window() != m_main || !m_wheelRule)
        return;
    if (!mainEnabled())
        return;
    const int delta = e->angleDelta().y();
    if (e->spontaneous()) {
        // A real event at its first receiver: the copies Qt passes on to the
        // parents carry the same time stamp and are not counted again.
        m_lastWheelStamp = e->timestamp();
        m_wheelRemainder += delta;
        while (m_wheelRemainder >= 120 || m_wheelRemainder <= -120) {
            const int sign = m_wheelRemainder > 0 ? 1 : -1;
            m_wheelRemainder -= sign * 120;
            // One notch reaches the window as two events.
            Guarded([&] { m_wheelRule(sign * 120); });
            Guarded([&] { m_wheelRule(sign * 120); });
        }
        return;
    }
    if (e->timestamp() != 0 && e->timestamp() == m_lastWheelStamp)
        return;
    // An event sent to the window by the program: one event, counted once.
    if (receiver == m_main)
        Guarded([&] { m_wheelRule(delta); });
}

} // namespace toolkit
