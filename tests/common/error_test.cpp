#include "common/error.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Error, EmptyHandleIsNoError) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  EXPECT_FALSE(none.cause());
}

TEST(Error, WrapJoinsPrefixAndCauseMessage) {
  Error cause = errText("bağlantı reddedildi");
  Error wrapped = wrapErr("proxy oluşturulamadı", cause);
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(wrapped.message(), "proxy oluşturulamadı: bağlantı reddedildi");
  EXPECT_EQ(wrapped.cause(), cause);
}

TEST(Error, FixedErrorsAreRecognisedByIdentityNotText) {
  const Error integrity = errText("durum dosyası bütünlük hatası");
  const Error sameText = errText("durum dosyası bütünlük hatası");
  Error chain = wrapErr("yükleme", wrapErr("okuma", integrity));
  EXPECT_TRUE(chain.Is(integrity));
  EXPECT_FALSE(chain.Is(sameText));
  EXPECT_TRUE(integrity.Is(integrity));
  EXPECT_FALSE(integrity == sameText);
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int x) -> Result<int> {
    if (x % 2) return fail(errText("tek sayı"));
    return x / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message(), "tek sayı");
}

}  // namespace
}  // namespace corvane
