/*
 * Draws one status-bar row with a box per Health light, each box holding a painted dot and the
 * light's title. The constructor builds the boxes in Health::Light order and paints each one once.
 * After that, Health::changed triggers show for just the light that changed. show reads the
 * light's current level from Health, repaints the dot in that level's colour, and sets the box's
 * "level" property and tool tip.
 */
#include "gui/healthlights.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVariant>

HealthLights::HealthLights(Health *health, QWidget *parent)
    : QWidget(parent)
    , m_health(health)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (int i = 0; i < Health::lightCount; ++i) {
        Parts &p = m_lights[size_t(i)];
        p.box = new QWidget(this);
        p.box->setObjectName(QStringLiteral("health%1").arg(i));
        auto *inner = new QHBoxLayout(p.box);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(4);
        p.dot = new QLabel(p.box);
        inner->addWidget(p.dot);
        auto *name = new QLabel(Health::title(Health::Light(i)), p.box);
        inner->addWidget(name);
        row->addWidget(p.box);
        show(Health::Light(i));
    }
    connect(health, &Health::changed, this, &HealthLights::show);
}

QColor HealthLights::color(Health::Level level)
{
    switch (level) {
    case Health::Level::Green:
        return QColor(0x2e, 0xa0, 0x43);
    case Health::Level::Yellow:
        return QColor(0xf0, 0xb0, 0x00);
    case Health::Level::Red:
        return QColor(0xd0, 0x20, 0x20);
    case Health::Level::Off:
        break;
    }
    // Off, and any level outside the switch, is drawn grey.
    return QColor(0xa0, 0xa0, 0xa0);
}

void HealthLights::show(Health::Light light)
{
    const Parts &p = m_lights[size_t(light)];
    const Health::Level level = m_health->level(light);
    // Three quarters of the text height: a 16-pixel line gives a 12-pixel dot. The half-pixel
    // inset keeps the antialiased rim inside the pixmap.
    const int side = fontMetrics().height() * 3 / 4;
    QPixmap dot(side, side);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color(level).darker(130));
    painter.setBrush(color(level));
    painter.drawEllipse(QRectF(0.5, 0.5, side - 1, side - 1));
    painter.end();
    p.dot->setPixmap(dot);
    p.box->setProperty("level", int(level));
    p.box->setToolTip(m_health->toolTip(light));
}
