#pragma once

#include "platform/preferences_store.h"
#include "services/record_list_codec.h"

#include <QByteArray>

#include <cstring>
#include <functional>
#include <memory>

// A write of a record list as the store's writer makes it, into memory: `previous` is the
// file it replaces, `out` the file written, and the places noted take effect once the
// write is done, as after a real file's rename.
template<class Record>
struct MemoryFileWrite
{
    QByteArray previous;
    QByteArray out;
    qsizetype copied = 0; // bytes read from previous

    void encode(RecordListCodec::RecordPlaces<Record> &places, const QList<Record> &list)
    {
        std::function<void()> replaced;
        PreferencesStore::FileWrite write;
        write.handOn = [] {};
        write.position = [this] { return qint64(out.size()); };
        write.readPrevious = [this](qint64 offset, qsizetype length, char *into) {
            if (offset < 0 || length < 0 || offset + length > previous.size())
                return false;
            std::memcpy(into, previous.constData() + offset, size_t(length));
            copied += length;
            return true;
        };
        write.whenReplaced = [&replaced](std::function<void()> f) { replaced = std::move(f); };
        places.encode(std::make_shared<const QList<Record>>(list), out, write);
        replaced();
    }
};
