#include "startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    veltris::StartProgram();
    int rc = app.exec();
    veltris::FinishProgram();
    return rc;
}
