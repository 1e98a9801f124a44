#include "app/Module.h"
#include "app/frmMain.h"
#include "platform/Application.h"


int main(int argc, char** argv)
{
    vantile::platform::Application app(argc, argv);
    vantile::Module::InitApplication(app);
    vantile::Module::frmMain().Show();
    const int code = QApplication::exec();
    vantile::Module::Reset();
    return code;
}
