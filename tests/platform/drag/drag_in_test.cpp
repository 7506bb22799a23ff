// The reader of what another program dropped (a drag-protocol source on a
// connection and a thread of its own holds the data) in a private X
// session: what is said to be or grows past the bound is refused, before
// it is sent where it is said, and no more than the bound is ever taken.
#include "e2e/drop/xdnd_source.h"
#include "platform/selection_reader.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

class DragIn : public ::testing::Test {};

// The reader itself, with a bound of 1 MB: an answer said to be larger, one
// larger than it in one go, two together larger than it, and a transfer
// that said little and floods on are each refused with the bound's
// sentence; the flood is cut as it passes the bound.
TEST_F(DragIn, TheReaderNeverHoldsMoreThanItsBound) {
    constexpr qint64 bound = qint64(1) << 20;
    struct Bound {
        const char* name;
        QList<QByteArray> targets;
        XdndSource::Answer answer;
        QByteArray data;
        uint32_t announced;
        bool refused;
    };
    const Bound cases[] = {
        {"said to be larger", {"image/png"}, XdndSource::Answer::trickle, {}, uint32_t(bound + 1), true},
        {"larger in one go", {"image/png"}, XdndSource::Answer::atOnce, QByteArray(int(bound) + 4, 'p'), 0, true},
        {"two together larger", {"image/png", "image/bmp"}, XdndSource::Answer::atOnce, QByteArray(600 << 10, 'p'), 0, true},
        {"one within it", {"image/png"}, XdndSource::Answer::atOnce, QByteArray(600 << 10, 'p'), 0, false},
        {"said little, floods on", {"image/png"}, XdndSource::Answer::flood, {}, 1024, true},
    };
    for (const Bound& b : cases) {
        SCOPED_TRACE(b.name);
        constexpr int piece = 64 << 10;
        XdndSource source(b.targets, b.answer, b.data, b.announced, piece);
        QStringList targets;
        for (const QByteArray& t : b.targets) targets << QString::fromLatin1(t);
        const Result<x11::SelectionRead> read = x11::readDropped(targets, XCB_CURRENT_TIME, 5000, bound);
        if (!b.refused) {
            ASSERT_TRUE(read) << read.error().text.toStdString();
            ASSERT_EQ(read->data.size(), 1u);
            EXPECT_EQ(read->data.front().second, b.data);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, QStringLiteral("The dropped data holds more than 1 MB, more than Tarnwick reads."));
        // The piece that passed it, and the one its refusal asked for, at most.
        EXPECT_LE(qint64(source.pieces()) * piece, bound + 2 * piece) << "taken past the bound";
        if (b.answer == XdndSource::Answer::trickle) {
            EXPECT_EQ(source.pieces(), 0) << "a piece was sent after the size was refused";
        }
    }
}

} // namespace
} // namespace tw::test
