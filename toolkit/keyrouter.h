#pragma once
// One event filter gives the main window its key and wheel routing:
//  1. the context menu's shortcuts first: a matching key is consumed even when
//     its item is disabled, and clicks the item when it is enabled;
//  2. then the window's key rule, which may clear the key but never consumes it;
//  3. then the focused control gets the key as usual.
// Keys typed in the program's other windows are first offered to that window's
// own rule, then to the main window's key rule while the main window is enabled,
// then to that window's focused-control handling, before the control gets them.
// Wheel: one notch reaches the main window's wheel rule as two events (the
// focused control passes it on, and the window's own); high-resolution wheels
// accumulate 120 units per notch. The rule is the wheel's only path: no control
// of the main window scrolls by the wheel itself.

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class QWidget;
class QKeyEvent;
class QWheelEvent;

namespace toolkit {

class MenuItem;

// A key rule: may set the key code to 0 to keep later tests from matching.
using KeyRule = std::function<void(int& key)>;
// A control's own key handling: sees the key as it was pressed.
using KeyHandler = std::function<void(int key)>;
// A wheel rule: gets the signed amount of one event.
using WheelRule = std::function<void(int amount)>;

class KeyRouter : public QObject {
public:
    explicit KeyRouter(QWidget* mainWindow);
    ~KeyRouter() override;

    void AddShortcut(const QKeySequence& key, MenuItem* item);
    void SetKeyRule(KeyRule rule) { m_keyRule = std::move(rule); }
    void SetWheelRule(WheelRule rule) { m_wheelRule = std::move(rule); }
    // Another window of the program, with its own key rule and its controls'
    // key handling (either may be empty). The controls see a key after the
    // main window's rule has acted on it, as they would when the rule had
    // only looked at it.
    void AddWindow(QWidget* window, KeyRule ownRule = {}, KeyHandler controls = {});

    // The key-rule step for a key pressed in the main window; for tests too.
    void OfferKey(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Shortcut {
        QKeySequence key;
        QPointer<MenuItem> item;
    };
    struct Secondary {
        QPointer<QWidget> window;
        KeyRule rule;
        KeyHandler controls;
    };

    QWidget* windowOf(QObject* window) const;
    bool keyPress(QWidget* window, QKeyEvent* e);
    void windowWheel(QWidget* window, QWheelEvent* e);
    void sentWheel(QWheelEvent* e);
    bool mainEnabled() const;

    QPointer<QWidget> m_main;
    KeyRule m_keyRule;
    WheelRule m_wheelRule;
    std::vector<Shortcut> m_shortcuts;
    std::vector<Secondary> m_windows;
    int m_wheelRemainder = 0;
    quint64 m_lastWheelStamp = ~quint64(0);
};

} // namespace toolkit
