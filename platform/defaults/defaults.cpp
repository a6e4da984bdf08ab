/*
 * Keeps settings in a QSettings store with a JSON file format of its own, over an in-memory map of
 * registered values. set turns a Value into a QVariant, and sync has writeJson put the whole map
 * into the file through toJson. Reading goes the other way, through fromJson when the file is
 * loaded and fromVariant in object. The typed readers start from object and convert what it gives.
 * object takes the mutex itself and the mutex is not recursive, so nothing that holds it may call
 * object or a typed reader.
 */
#include "platform/defaults/defaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The settings file is JSON, so every value keeps its type across launches (an INI file
// would read a stored Boolean back as text). Dates are {"$date": seconds since 1970}, bytes
// {"$data": base64}.
const char* dateKey = "$date";
const char* dataKey = "$data";
constexpr qint64 distantPastMs = -62135769600000;

// Dates are written in seconds with a fraction, so 1500 ms becomes {"$date": 1.5}. Bytes need the
// wrapper because JSON has no type for them.
QJsonValue toJson(const QVariant& value) {
    if (value.typeId() == QMetaType::QDateTime) {
        QJsonObject date;
        date[dateKey] = static_cast<double>(value.toDateTime().toMSecsSinceEpoch()) / 1000.0;
        return date;
    }
    if (value.typeId() == QMetaType::QByteArray) {
        QJsonObject data;
        data[dataKey] = QString::fromLatin1(value.toByteArray().toBase64());
        return data;
    }
    return QJsonValue::fromVariant(value);
}

// Only an object with exactly one key and a value of the expected type counts as a date or bytes;
// any other stays a dictionary. The product is rounded because seconds with a fraction are seldom
// exact in binary, and truncating could lose a millisecond.
QVariant fromJson(const QJsonValue& value) {
    if (value.isObject()) {
        auto object = value.toObject();
        if (object.size() == 1 && object.contains(dateKey) && object[dateKey].isDouble()) {
            return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(object[dateKey].toDouble() * 1000)),
                                                  Qt::UTC);
        }
        if (object.size() == 1 && object.contains(dataKey) && object[dataKey].isString()) {
            // Text that is not valid base64 is not decoded in part: the object falls through and
            // stays a dictionary.
            auto decoded = QByteArray::fromBase64Encoding(object[dataKey].toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
            if (decoded) return QVariant(*decoded);
        }
    }
    return value.toVariant();
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    auto document = QJsonDocument::fromJson(device.readAll());
    if (!document.isObject()) return true;  // an empty or broken file holds no settings
    auto object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) map.insert(it.key(), fromJson(it.value()));
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) object[it.key()] = toJson(it.value());
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

// registerFormat gives out a new format at each call and Qt allows only a few, so the static keeps
// one for all stores.
QSettings::Format jsonFormat() {
    static QSettings::Format format = QSettings::registerFormat("json", readJson, writeJson);
    return format;
}

QVariant toVariant(const Value& value) {
    return std::visit(
        [](const auto& item) -> QVariant {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, bool>) return QVariant(item);
            if constexpr (std::is_same_v<T, double>) return QVariant(item);
            if constexpr (std::is_same_v<T, std::string>) return QVariant(QString::fromStdString(item));
            if constexpr (std::is_same_v<T, Date>) {
                // Cut to whole milliseconds, the precision of a QDateTime, so a Date with finer
                // parts does not come back equal.
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(item.time_since_epoch()).count();
                // Date::min() in milliseconds would be a date in the year 1677; the fixed value is
                // written instead, and fromVariant maps it back.
                if (item == distantPast) ms = distantPastMs;
                return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
            }
            if constexpr (std::is_same_v<T, StringList>) {
                QVariantList list;
                for (const auto& text : item) list.append(QString::fromStdString(text));
                return QVariant(list);
            }
            if constexpr (std::is_same_v<T, StringMap>) {
                QVariantMap map;
                for (const auto& [key, text] : item)
                    map.insert(QString::fromStdString(key), QString::fromStdString(text));
                return QVariant(map);
            }
            if constexpr (std::is_same_v<T, Data>) {
                // Built with the size, so zero bytes inside the data are kept.
                return QVariant(QByteArray(item.bytes.data(), static_cast<qsizetype>(item.bytes.size())));
            }
        },
        value);
}

// Values come back from the file as JSON types: an array holding anything but texts, or a
// dictionary with a non-text value, is kept as it is so readers can tell it is not theirs.
std::optional<Value> fromVariant(const QVariant& variant) {
    switch (variant.typeId()) {
        case QMetaType::Bool:
            return Value(variant.toBool());
        // Value has one number type, so a whole number such as 5 comes back as the double 5.0.
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return Value(variant.toDouble());
        case QMetaType::QString:
            return Value(variant.toString().toStdString());
        case QMetaType::QDateTime: {
            // Counted in nanoseconds, a date beyond a Date's range would wrap around.
            constexpr auto floor =
                std::chrono::duration_cast<std::chrono::milliseconds>(Date::min().time_since_epoch());
            constexpr auto ceiling =
                std::chrono::duration_cast<std::chrono::milliseconds>(Date::max().time_since_epoch());
            auto ms = variant.toDateTime().toMSecsSinceEpoch();
            // With a nanosecond clock the lowest whole millisecond is -9223372036854, so
            // distantPastMs, -62135769600000, lands here; a date past the ceiling becomes
            // Date::max().
            if (ms <= floor.count()) return Value(distantPast);
            if (ms >= ceiling.count()) return Value(Date::max());
            return Value(Date(std::chrono::milliseconds(ms)));
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            StringList list;
            for (const auto& item : variant.toList()) {
                // One item of another type rejects the whole list, while an empty array gives an
                // empty list.
                if (item.typeId() != QMetaType::QString) return std::nullopt;
                list.push_back(item.toString().toStdString());
            }
            return Value(list);
        }
        case QMetaType::QByteArray: {
            QByteArray bytes = variant.toByteArray();
            return Value(Data{std::string(bytes.constData(), static_cast<size_t>(bytes.size()))});
        }
        case QMetaType::QVariantMap: {
            StringMap map;
            auto source = variant.toMap();
            for (auto it = source.begin(); it != source.end(); ++it) {
                if (it.value().typeId() != QMetaType::QString) return std::nullopt;
                map[it.key().toStdString()] = it.value().toString().toStdString();
            }
            return Value(map);
        }
        default:
            return std::nullopt;
    }
}

std::string settingsFile() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path is ignored, as the XDG rules ask, and ~/.config is used.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.config";
    return (base + "/HALVORA/HalvoraCloud.json").toStdString();
}

// Only the first letter counts, so "Yes" and "true" hold; otherwise the leading number decides:
// "0.5" holds, "0" and "no" do not.
bool textSaysTrue(const std::string& text) {
    if (text.empty()) return false;
    char first = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (first == 'y' || first == 't') return true;
    char* end = nullptr;
    double number = std::strtod(text.c_str(), &end);
    return end != text.c_str() && number != 0;
}

}  // namespace

// Whole numbers below 1e15 are written without a point or exponent, and the limit also keeps the
// cast in range. For the rest the precision grows until the text reads back as the same double:
// 0.72 gives 0.7 at one digit and 0.72 at two. Seventeen digits are enough for any finite double.
std::string numberText(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char text[32];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

Defaults& Defaults::standard() {
    static Defaults store(settingsFile());
    return store;
}

Defaults::Defaults(const std::string& file)
    : settings_(std::make_unique<QSettings>(QString::fromStdString(file), jsonFormat())) {}

// Defined here because QSettings is only declared in the header, and the unique_ptr needs the
// whole type to delete it.
Defaults::~Defaults() = default;

// Adds to what is registered: a key given again gets the new value, the others stay, and the file
// is not touched.
void Defaults::registerDefaults(const std::map<std::string, Value>& values) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : values) registered_[key] = value;
}

void Defaults::set(const std::string& key, const Value& value) {
    std::lock_guard lock(mutex_);
    settings_->setValue(QString::fromStdString(key), toVariant(value));
    // sync writes the file now instead of when Qt gets round to it, and also takes in changes
    // other processes made to it.
    settings_->sync();
}

void Defaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    settings_->remove(QString::fromStdString(key));
    settings_->sync();
}

bool Defaults::stored(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return settings_->contains(QString::fromStdString(key));
}

std::optional<Value> Defaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto name = QString::fromStdString(key);
    if (settings_->contains(name)) {
        // A stored value of a kind we do not read still hides the registered one.
        return fromVariant(settings_->value(name));
    }
    auto found = registered_.find(key);
    if (found == registered_.end()) return std::nullopt;
    return found->second;
}

bool Defaults::boolFor(const std::string& key) const {
    auto value = object(key);
    if (!value) return false;
    if (auto* flag = std::get_if<bool>(&*value)) return *flag;
    if (auto* number = std::get_if<double>(&*value)) return *number != 0;
    if (auto* text = std::get_if<std::string>(&*value)) return textSaysTrue(*text);
    return false;
}

// The number 5 gives "5" and true gives "1"; a date, list, map or bytes gives none.
std::optional<std::string> Defaults::stringFor(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&*value)) return *text;
    if (auto* number = std::get_if<double>(&*value)) return numberText(*number);
    if (auto* flag = std::get_if<bool>(&*value)) return std::string(*flag ? "1" : "0");
    return std::nullopt;
}

double Defaults::numberFor(const std::string& key) const {
    auto value = object(key);
    if (!value) return 0;
    if (auto* number = std::get_if<double>(&*value)) return *number;
    if (auto* flag = std::get_if<bool>(&*value)) return *flag ? 1 : 0;
    // strtod takes the leading number: "12 GB" gives 12 and "abc" gives 0.
    if (auto* text = std::get_if<std::string>(&*value)) return std::strtod(text->c_str(), nullptr);
    return 0;
}

// No conversion here, nor in the three readers below: a value of another kind reads as none, even
// when the registered default would fit.
std::optional<Date> Defaults::dateFor(const std::string& key) const {
    auto value = object(key);
    if (value)
        if (auto* date = std::get_if<Date>(&*value)) return *date;
    return std::nullopt;
}

std::optional<StringList> Defaults::listFor(const std::string& key) const {
    auto value = object(key);
    if (value)
        if (auto* list = std::get_if<StringList>(&*value)) return *list;
    return std::nullopt;
}

std::optional<StringMap> Defaults::mapFor(const std::string& key) const {
    auto value = object(key);
    if (value)
        if (auto* map = std::get_if<StringMap>(&*value)) return *map;
    return std::nullopt;
}

std::optional<std::string> Defaults::dataFor(const std::string& key) const {
    auto value = object(key);
    if (value)
        if (auto* data = std::get_if<Data>(&*value)) return data->bytes;
    return std::nullopt;
}

std::string Defaults::fileName() const {
    return settings_->fileName().toStdString();
}

}  // namespace platform
