#include "favorites/frmAddDelete.h"

#include "forms/Application.h"
#include "forms/KeyedCollection.h"
#include "system/Paths.h"

#include <QLayout>
#include <QShortcut>
#include <QWindow>

namespace vantile {

using forms::Px;

frmAddDelete::frmAddDelete()
    : forms::Form(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                     Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmAddDelete"));
    setWindowTitle(QStringLiteral("フォルダのアドレスを削除"));
    QWidget* c = client();
    setClientSize(Px(6045), Px(3615));
    // A fixed-size dialog: the window manager offers neither resizing nor
    // maximizing.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    Label1 = new QLabel(QStringLiteral("お気に入りから削除するフォルダのパスをチェックしてください。"), c);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(Px(120), Px(120), Px(5775), Px(375));
    Label1->setWordWrap(true);

    List1 = new CheckListBox(c);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setGeometry(Px(120), Px(480), Px(5775), Px(1950));
    // Named after its label, which also describes it.
    List1->setAccessibleName(QStringLiteral("お気に入りから削除するフォルダのパス"));
    List1->setAccessibleDescription(Label1->text());
    Label1->setBuddy(List1);

    Command1 = new QPushButton(QStringLiteral("すべてチェック"), c);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(Px(240), Px(2520), Px(1815), Px(375));

    Frame1 = new QFrame(c);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setFrameShape(QFrame::HLine);
    Frame1->setFrameShadow(QFrame::Sunken);
    Frame1->setGeometry(Px(120), Px(2880), Px(5775), Px(135));

    cmdOK = new QPushButton(QStringLiteral("OK"), c);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(Px(3120), Px(3120), Px(1215), Px(375));
    cmdOK->setEnabled(false);
    cmdOK->setAutoDefault(false);

    cmdCancel = new QPushButton(QStringLiteral("キャンセル"), c);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setGeometry(Px(4560), Px(3120), Px(1215), Px(375));
    cmdCancel->setAutoDefault(false);

    layout()->setSizeConstraint(QLayout::SetFixedSize);
    ConnectEvents();
}

void frmAddDelete::ConnectEvents()
{
    connect(List1, &CheckListBox::ItemCheck, this, forms::Handler(this, &frmAddDelete::List1_ItemCheck));
    connect(Command1, &QPushButton::clicked, this, forms::Handler(this, &frmAddDelete::Command1_Click));
    connect(cmdOK, &QPushButton::clicked, this, forms::Handler(this, &frmAddDelete::cmdOK_Click));
    connect(cmdCancel, &QPushButton::clicked, this, forms::Handler(this, &frmAddDelete::cmdCancel_Click));
    // Esc presses the cancel button.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, cmdCancel, &QPushButton::click);
}

void frmAddDelete::Form_Load()
{
    // Kept above the main window and out of the task bar.
    if (QWidget* m = ownerWindow ? ownerWindow() : nullptr) {
        if (QWindow* owner = m->windowHandle()) {
            winId();
            windowHandle()->setTransientParent(owner);
        }
    }
    CenterOnScreen();
}

void frmAddDelete::Form_Activate()
{
    // Every showing starts from the current list, nothing checked.
    List1->Clear();
    if (favorites)
        for (const QString& p : *favorites)
            List1->AddItem(system::DisplayPath(p));
    cmdOK->setEnabled(false);
    List1->setFocus();
}

void frmAddDelete::Form_Unload(int& Cancel)
{
    // While shown, closing only hides it; the main window's shut-down
    // unloads it while it is hidden.
    if (Visible()) {
        Cancel = 1;
        Hide();
    }
}

void frmAddDelete::List1_ItemCheck(int index)
{
    (void)index;
    cmdOK->setEnabled(false);
    for (int i = 0; i < List1->ListCount(); ++i) {
        if (List1->Checked(i)) {
            cmdOK->setEnabled(true);
            break;
        }
    }
}

void frmAddDelete::Command1_Click()
{
    for (int i = 0; i < List1->ListCount(); ++i)
        List1->SetChecked(i, true);
}

void frmAddDelete::cmdOK_Click()
{
    // The list does not change meanwhile, so entry j shows favorite j + 1;
    // removal goes by key, so the shifting positions do not matter.
    if (favorites) {
        const QList<QString> paths = favorites->items();
        for (int j = 0; j < int(paths.size()) && j < List1->ListCount(); ++j) {
            if (List1->Checked(j) && favorites->Contains(paths[j]))
                favorites->Remove(paths[j]);
        }
    }
    if (onRemoved)
        onRemoved();
    Unload();
}

void frmAddDelete::cmdCancel_Click() { Unload(); }

} // namespace vantile
