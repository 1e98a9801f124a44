/*
 * Keeps a map from element number to QAction in step with the actions of one menu. The constructor
 * puts element 0 in place first, since Load copies that element's text and visibility and Unload
 * refuses to remove it. Every action's triggered signal is passed on as Click with the element's
 * number.
 */
#include "forms/MenuArray.h"

#include "system/Error.h"

#include <QAction>
#include <QMenu>

namespace vantile::forms {

MenuArray::MenuArray(QMenu* menu, const QString& name, QObject* parent) : QObject(parent), m_menu(menu), m_name(name)
{
    auto* t = m_menu->addAction(QString());
    t->setObjectName(QStringLiteral("%1(0)").arg(name));
    connect(t, &QAction::triggered, this, [this] { emit Click(0); });
    m_elements.insert(0, t);
}

QAction* MenuArray::Load(int index)
{
    if (index <= 0 || m_elements.contains(index))
        throw system::Error(QStringLiteral("メニュー %1(%2) は既に読み込まれています。").arg(m_name).arg(index));
    QAction* tmpl = m_elements.value(0);
    auto* a = new QAction(tmpl->text(), m_menu);
    a->setObjectName(QStringLiteral("%1(%2)").arg(m_name).arg(index));
    a->setVisible(tmpl->isVisible());
    // Insert before the first action of a higher element, or after the last.
    auto next = m_elements.upperBound(index);
    // With elements 0, 1 and 3 present, Load(2) goes before 3, while Load(4) goes before whatever
    // action follows 3 in the menu, or at the end when none does.
    QAction* before = nullptr;
    if (next != m_elements.end()) {
        before = next.value();
    } else {
        const QList<QAction*> actions = m_menu->actions();
        const qsizetype last = actions.indexOf(m_elements.last());
        before = last + 1 < actions.size() ? actions[last + 1] : nullptr;
    }
    m_menu->insertAction(before, a);
    m_elements.insert(index, a);
    connect(a, &QAction::triggered, this, [this, index] { emit Click(index); });
    return a;
}

void MenuArray::Unload(int index)
{
    if (index == 0 || !m_elements.contains(index))
        throw system::Error(QStringLiteral("メニュー %1(%2) を削除できません。").arg(m_name).arg(index));
    QAction* a = m_elements.take(index);
    m_menu->removeAction(a);
    delete a;
}

} // namespace vantile::forms
