#include "app/Module.h"
#include "app/frmMain.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    vantile::Module::InitApplication(app);
    vantile::Module::frmMain().Show();
    const int code = QApplication::exec();
    vantile::Module::Reset();
    return code;
}
