#pragma once

#include "worker/health.h"

#include <QWidget>

#include <array>

class QLabel;

// The lights of Health in a row, for the status bar: a coloured dot and
// the part's name each, the tool tip telling why and since when.
class HealthLights : public QWidget
{
    Q_OBJECT
public:
    explicit HealthLights(Health *health, QWidget *parent = nullptr);

    // One light (object name "health<N>", N as Health::Light), its tool tip
    // the light's, its property "level" the Health::Level shown.
    QWidget *light(Health::Light light) const { return m_lights[size_t(light)].box; }
    static QColor color(Health::Level level);

private:
    void show(Health::Light light);

    struct Parts {
        QWidget *box = nullptr;
        QLabel *dot = nullptr;
    };
    Health *m_health;
    std::array<Parts, Health::lightCount> m_lights{};
};
