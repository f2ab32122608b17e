#include "app/resources.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    telvirInitResources();
    QApplication app(argc, argv);
    QLabel placeholder(QStringLiteral("Telvir"));
    placeholder.show();
    return app.exec();
}
