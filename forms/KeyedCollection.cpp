/*
 * Stores texts and their folded keys at matching indexes of two lists, plus a set of those keys
 * for duplicate checks, so every change must update all three.
 */
#include "forms/KeyedCollection.h"

#include "system/Error.h"

namespace vantile::forms {

void KeyedCollection::Add(const QString& item, const QString& key)
{
    const QString k = fold(key);
    // Tested before anything is appended, so a duplicate leaves the collection unchanged.
    if (m_keys.contains(k))
        throw system::Error(QStringLiteral("キー %1 は既にコレクションにあります。").arg(key));
    m_items.append(item);
    m_itemKeys.append(k);
    m_keys.insert(k);
}

const QString& KeyedCollection::Item(int position) const
{
    if (position < 1 || position > Count())
        throw system::Error(QStringLiteral("コレクションに %1 番の要素はありません。").arg(position));
    return m_items[position - 1];
}

void KeyedCollection::Remove(const QString& key)
{
    const QString k = fold(key);
    // The set holds no positions, so the index comes from a linear search.
    const qsizetype i = m_itemKeys.indexOf(k);
    if (i < 0)
        throw system::Error(QStringLiteral("キー %1 はコレクションにありません。").arg(key));
    m_items.removeAt(i);
    m_itemKeys.removeAt(i);
    m_keys.remove(k);
}

void KeyedCollection::Clear()
{
    m_items.clear();
    m_itemKeys.clear();
    m_keys.clear();
}

} // namespace vantile::forms
