#include "toolkit/keyrouter.h"

#include "toolkit/controls.h"
#include "toolkit/guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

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

void KeyRouter::AddWindow(QWidget* window, KeyRule ownRule, KeyHandler controls) {
    m_windows.push_back({window, std::move(ownRule), std::move(controls)});
}

bool KeyRouter::mainEnabled() const {
    return m_main && OwnEnabled(m_main);
}

void KeyRouter::OfferKey(int key) {
    if (m_keyRule)
        m_keyRule(key);
}

QWidget* KeyRouter::windowOf(QObject* window) const {
    if (m_main && m_main->windowHandle() == window)
        return m_main;
    for (const Secondary& w : m_windows)
        if (w.window && w.window->windowHandle() == window)
            return w.window;
    return nullptr;
}

// Keys and the wheel are taken where they enter a window of ours: there each
// input event arrives once, before Qt hands it to the focused control (and
// passes it up to the control's parents, which must not count it again).
bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::Wheel)
        return false;
    if (watched->isWindowType()) {
        QWidget* window = windowOf(watched);
        if (!window)
            return false;
        if (type == QEvent::KeyPress)
            return keyPress(window, static_cast<QKeyEvent*>(event));
        windowWheel(window, static_cast<QWheelEvent*>(event));
        return false;
    }
    // A wheel event the program sends to the window or to one of its controls, rather than
    // through the window, counts once there.
    if (type == QEvent::Wheel && watched->isWidgetType() && m_main &&
        static_cast<QWidget*>(watched)->window() == m_main)
        sentWheel(static_cast<QWheelEvent*>(event));
    return false;
}

bool KeyRouter::keyPress(QWidget* window, QKeyEvent* e) {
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
    for (const Secondary& found : m_windows) {
        if (found.window != window)
            continue;
        // A copy: the handlers may open windows that register here.
        const Secondary w = found;
        const int pressed = e->key();
        // An error ends the key press where it happened.
        Guarded([&] {
            int key = pressed;
            if (w.rule)
                w.rule(key);
            if (key != 0 && mainEnabled())
                OfferKey(key);
            // The rules clear their copy of the code; the control still gets the key.
            if (w.controls && w.window)
                w.controls(pressed);
        });
        return false;
    }
    return false;
}

void KeyRouter::windowWheel(QWidget* window, QWheelEvent* e) {
    if (window != m_main || !m_wheelRule || !mainEnabled())
        return;
    // The copies Qt hands on to the widgets carry the same time stamp.
    m_lastWheelStamp = e->timestamp();
    m_wheelRemainder += e->angleDelta().y();
    while (m_wheelRemainder >= 120 || m_wheelRemainder <= -120) {
        const int sign = m_wheelRemainder > 0 ? 1 : -1;
        m_wheelRemainder -= sign * 120;
        // One notch reaches the window as two events.
        Guarded([&] { m_wheelRule(sign * 120); });
        Guarded([&] { m_wheelRule(sign * 120); });
    }
}

void KeyRouter::sentWheel(QWheelEvent* e) {
    // An event sent to the window or a control by the program counts once; the copies of
    // a real event already counted at the window do not (nor does Qt pass a sent event on
    // to the control's parents).
    if (!m_wheelRule || !mainEnabled() || e->timestamp() == m_lastWheelStamp)
        return;
    Guarded([&] { m_wheelRule(e->angleDelta().y()); });
}

} // namespace toolkit
