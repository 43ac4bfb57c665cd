#include "toolkit/controls.h"

#include <QMouseEvent>
#include <algorithm>
#include <stdexcept>

namespace toolkit {

SpeedButton::SpeedButton(const QString& caption, QWidget* parent) : Clickable(caption, parent) {
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(24, 24));
}

PushButton::PushButton(const QString& caption, QWidget* parent) : Clickable(caption, parent) {}

MenuItem::MenuItem(const QString& caption, const QString& shortcutText, QObject* parent)
    : QAction(shortcutText.isEmpty() ? caption : caption + QLatin1Char('\t') + shortcutText,
              parent) {
    connect(this, &QAction::triggered, this, [this] {
        Guarded([this] {
            if (OnClick)
                OnClick();
        });
    });
}

Edit::Edit(QWidget* parent) : QLineEdit(parent) {
    setMouseTracking(true);
    connect(this, &QLineEdit::textChanged, this, [this] { applyFilter(); });
}

void Edit::SetFontColor(const QColor& c) {
    QPalette p = palette();
    p.setColor(QPalette::Text, c);
    setPalette(p);
}

QColor Edit::FontColor() const {
    return palette().color(QPalette::Text);
}

void Edit::SetTextFilter(std::function<QString(const QString&)> filter) {
    m_filter = std::move(filter);
    applyFilter();
}

void Edit::applyFilter() {
    if (!m_filter || m_filtering)
        return;
    const QString current = text();
    const QString filtered = m_filter(current);
    if (filtered == current)
        return;
    m_filtering = true;
    // The cursor stays where the user left it, as far as the shorter text allows.
    const int cursor = std::min<int>(cursorPosition(), int(filtered.size()));
    setText(filtered);
    setCursorPosition(cursor);
    m_filtering = false;
}

void Edit::mouseMoveEvent(QMouseEvent* e) {
    QLineEdit::mouseMoveEvent(e);
    if (OnMouseMove)
        Guarded(OnMouseMove);
}

void Edit::mouseReleaseEvent(QMouseEvent* e) {
    QLineEdit::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick)
        Guarded(OnClick);
}

ScrollBar::ScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
    setSingleStep(1);
    setPageStep(1);
    // Qt's scroll bar inverts its keys: Right would step back. An arrow moves the position
    // in its own direction.
    setInvertedControls(false);
    sync();
    // Only user moves arrive here: our own updates run with signals blocked.
    connect(this, &QScrollBar::valueChanged, this,
            [this](int v) { Guarded([&] { userMoved(v); }); });
}

void ScrollBar::sync() {
    const QSignalBlocker block(this);
    setRange(m_min, m_max);
    setValue(m_pos);
}

void ScrollBar::moveTo(int value) {
    value = std::clamp(value, m_min, m_max);
    if (value == m_pos) {
        sync();
        return;
    }
    m_pos = value;
    sync();
    // Moving the position re-enables the bar, as the platform's bar did.
    setEnabled(true);
    if (OnChange)
        OnChange();
}

void ScrollBar::SetPosition(int value) {
    moveTo(value);
}

void ScrollBar::SetMin(int value) {
    if (value > m_max)
        throw std::invalid_argument("Scroll bar property out of range");
    m_min = value;
    moveTo(m_pos);
}

void ScrollBar::SetMax(int value) {
    if (value < m_min)
        throw std::invalid_argument("Scroll bar property out of range");
    m_max = value;
    moveTo(m_pos);
}

void ScrollBar::userMoved(int value) {
    if (value == m_pos)
        return;
    m_pos = std::clamp(value, m_min, m_max);
    if (OnChange)
        OnChange();
}

Timer::Timer(QObject* parent, int intervalMs) : QTimer(parent) {
    setInterval(intervalMs);
    connect(this, &QTimer::timeout, this, [this] {
        if (OnTimer)
            Guarded(OnTimer);
    });
}

} // namespace toolkit
