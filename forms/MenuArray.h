// A menu control array: element 0 is the template, placed in its menu;
// further elements are created from it and removed while the program runs.
// Elements follow the template in number order.
#pragma once

#include <QMap>
#include <QObject>

class QAction;
class QMenu;

namespace vantile::forms {

class MenuArray : public QObject {
    Q_OBJECT
public:
    MenuArray(QMenu* menu, const QString& name, QObject* parent = nullptr);

    // Element i, or nullptr when it does not exist.
    QAction* operator[](int index) const { return m_elements.value(index, nullptr); }
    // Creates element `index` from the template (hidden, as the template is);
    // fails when it exists.
    QAction* Load(int index);
    // Removes element `index`; element 0 cannot be removed.
    void Unload(int index);
    // Number of elements, the template included.
    int Count() const { return int(m_elements.size()); }
    int UBound() const { return m_elements.isEmpty() ? -1 : m_elements.lastKey(); }
    // The menu that holds the elements.
    QMenu* menu() const { return m_menu; }

signals:
    void Click(int index);

private:
    QMenu* m_menu;
    QString m_name;
    QMap<int, QAction*> m_elements;
};

} // namespace vantile::forms
