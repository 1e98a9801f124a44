// Main window: start-up state, folder changes, drives that cannot be read,
// shut-down.
#include "fixture/Fixture.h"

#include "app/Module.h"
#include "app/frmMain.h"
#include "platform/Paths.h"

using namespace vantile;
using namespace vantile::test;

class TstApp : public QObject {
    Q_OBJECT
private slots:
    void startupState();
};

void TstApp::startupState()
{
    FakeSeams seams;
    AppSession session(seams);
    frmMain& m = session.main();
    for (auto* b : m.Command1)
        QVERIFY(b->isHidden());
    QVERIFY(!m.cmdCancel->isEnabled());
    QVERIFY(!m.VScroll1->isEnabled());
    QVERIFY(!m.mnuBookMark_Del->isEnabled());
    QCOMPARE(Module::intLastButton, 5);
    QCOMPARE(m.client()->size(), QSize(369, 297));
    QVERIFY(seams.messages.isEmpty());
}

VANTILE_TEST_MAIN(TstApp)
#include "tst_app.moc"
