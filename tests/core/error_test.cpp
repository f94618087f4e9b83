/*
 * Checks the context chain of kv::Error. Each context() call adds an outer layer, display() joins
 * the layers outermost first with ": ", and an Error::server refusal is still recognised after
 * more context is added.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Error, ChainDisplaysOutermostFirst) {
    kv::Error e("early eof");
    e.context("соединение с сервером лаунчера оборвалось").context("список файлов «java»");
    EXPECT_EQ(e.display(), "список файлов «java»: соединение с сервером лаунчера оборвалось: early eof");
    EXPECT_EQ(e.chain().size(), 3u);
    EXPECT_FALSE(e.is_server_refusal());
}

TEST(Error, ServerRefusalStaysRecognisableInsideChain) {
    auto e = kv::Error::server("Too many requests").context("загрузка a/b.jar");
    EXPECT_EQ(e.display(), "загрузка a/b.jar: сервер ответил ошибкой: Too many requests");
    ASSERT_TRUE(e.is_server_refusal());
    EXPECT_EQ(*e.server_refusal(), "Too many requests");

    // An empty refusal text still gets its prefix and separator.
    EXPECT_EQ(kv::Error::server("").display(), "сервер ответил ошибкой: ");
}

}  // namespace
