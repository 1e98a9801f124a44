// A failure raised by a form-layer operation (a list that cannot be set, a
// picture that cannot be loaded, ...). The description is shown to the user.
#pragma once

#include <QString>
#include <stdexcept>

namespace vantile::system {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description) {}
    const QString& description() const noexcept { return m_description; }

private:
    QString m_description;
};

} // namespace vantile::system
