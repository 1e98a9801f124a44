/*
 * Picks real changes of a check mark out of the list widget's broader itemChanged signal and
 * reports them as ItemCheck. A row stores its last reported state under ReportedRole, and
 * m_filling mutes the handler while Clear and AddItem work.
 */
#include "favorites/CheckListBox.h"

namespace vantile {

namespace {
// The check state last reported, to tell check changes from other changes.
constexpr int ReportedRole = Qt::UserRole + 1;
} // namespace

CheckListBox::CheckListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) {
        if (m_filling)
            return;
        const int state = int(it->checkState());
        // Edits of an entry's text or other data also arrive here; with the check state unchanged
        // they end at this test.
        if (it->data(ReportedRole).toInt() == state)
            return;
        it->setData(ReportedRole, state); // raises itemChanged again, filtered above
        emit ItemCheck(row(it));
    });
}

void CheckListBox::Clear()
{
    m_filling = true;
    clear();
    m_filling = false;
}

void CheckListBox::AddItem(const QString& text)
{
    m_filling = true;
    auto* it = new QListWidgetItem(text, this);
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    it->setCheckState(Qt::Unchecked);
    // The handler's baseline: a first SetChecked(0, true) compares 2 with this 0 and reports.
    it->setData(ReportedRole, int(Qt::Unchecked));
    m_filling = false;
}

QString CheckListBox::List(int index) const
{
    const QListWidgetItem* it = item(index);
    return it ? it->text() : QString();
}

bool CheckListBox::Checked(int index) const
{
    const QListWidgetItem* it = item(index);
    return it && it->checkState() == Qt::Checked;
}

void CheckListBox::SetChecked(int index, bool checked)
{
    if (QListWidgetItem* it = item(index))
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

} // namespace vantile
