// An image list: pictures stored by 1-based number in the order appended.
#pragma once

#include "platform/Error.h"

#include <QImage>
#include <QList>

namespace vantile::platform {

class ImageList {
public:
    void Clear() { m_images.clear(); }
    void Add(const QImage& picture) { m_images.append(picture); }
    int Count() const { return int(m_images.size()); }
    // Entry n, counted from 1.
    const QImage& ListImage(int n) const
    {
        if (n < 1 || n > Count())
            throw Error(QStringLiteral("イメージ リストに %1 番の画像はありません。").arg(n));
        return m_images[n - 1];
    }

private:
    QList<QImage> m_images;
};

} // namespace vantile::platform
