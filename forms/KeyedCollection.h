// A keyed collection of strings: ordered, numbered from 1, keys unique and
// compared without regard to letter case.
#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace vantile::forms {

class KeyedCollection {
public:
    int Count() const { return int(m_items.size()); }
    // Appends at the end; fails with an Error when the key is present.
    void Add(const QString& item, const QString& key);
    // Element by 1-based position; fails outside 1..Count().
    const QString& Item(int position) const;
    bool Contains(const QString& key) const { return m_keys.contains(fold(key)); }
    // Removes the element with this key; fails when there is none.
    void Remove(const QString& key);
    void Clear();

    // Going through the elements in order.
    QList<QString>::const_iterator begin() const { return m_items.cbegin(); }
    QList<QString>::const_iterator end() const { return m_items.cend(); }
    const QList<QString>& items() const { return m_items; }

private:
    static QString fold(const QString& key) { return key.toCaseFolded(); }
    QList<QString> m_items;
    QList<QString> m_itemKeys; // folded key of each element
    QSet<QString> m_keys;
};

} // namespace vantile::forms
