/*
 * Sets the main window's title and its icon from the resources.
 */
#include "ui/mainwindow.h"

#include <QIcon>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Telvir"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/application-icon.png")));
}
