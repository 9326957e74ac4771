// The password's protected form: round trip, what cannot be turned back, what it never shows.
#include "platform/secret/file_key_store.h"
#include "platform/secret/password_protector.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs passwords through PasswordProtector and back, with real key files in a temporary folder.
// The fixture builds each protector over a named subfolder, and that name stands for a user: the
// same name finds the same key file, another name has another key. The tests cover the round trip,
// the look of the stored text, plain values, damaged values and a key that is foreign, lost or
// cannot be made. Throughout, reveal answers trouble with an empty text, while protect throws.
class PasswordProtection : public ::testing::Test {
protected:
    PasswordProtector protectorOver(const QString& folder)
    {
        return PasswordProtector(std::make_unique<FileKeyStore>(dir.filePath(folder)));
    }

    // Declared before protector, whose initializer already calls protectorOver and so reads this
    // folder.
    QTemporaryDir dir;
    PasswordProtector protector = protectorOver(QStringLiteral("keys"));
};

TEST_F(PasswordProtection, RoundTrip)
{
    // The empty password gets the marker too. The one that itself begins with "tvk1:" must be
    // wrapped once more; if protect took it for already protected, reveal would not give it back.
    const QStringList passwords{QStringLiteral("Guestpass"), QString(), QString::fromUtf8("пароль Ёж №1 😀"),
                                QString(500, u'x'), QStringLiteral("tvk1:looks-protected"),
                                QStringLiteral(" blanks and \"quotes\" ")};
    for (const QString& password : passwords) {
        const QString stored = protector.protect(password);
        EXPECT_TRUE(PasswordProtector::isProtected(stored));
        EXPECT_EQ(protector.reveal(stored), password) << stored.toStdString();
    }
}

TEST_F(PasswordProtection, ProtectedFormIsPrintableAndHidesThePassword)
{
    const QString password = QStringLiteral("Secret-Word-42");
    const QString first = protector.protect(password);
    const QString second = protector.protect(password);
    // Marker, then base64 only: safe in one INI line, no blanks or quotes to be trimmed away.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tvk1:[A-Za-z0-9+/]+=*$")).match(first).hasMatch())
        << first.toStdString();
    EXPECT_FALSE(first.contains(password, Qt::CaseInsensitive));
    // Base64 of the bare password would pass the pattern above, so that form is ruled out
    // separately.
    EXPECT_FALSE(first.contains(QString::fromLatin1(password.toUtf8().toBase64())));
    // A fresh nonce each time: equal passwords cannot be spotted by equal texts.
    EXPECT_NE(first, second);
}

TEST_F(PasswordProtection, PlainValueComesBackUnchanged)
{
    // The marker counts only whole and in lower case: "tvk" and "TVK1:abc" are plain text and come
    // back as they are.
    for (const QString& plain : {QStringLiteral("Guestpass"), QString(), QStringLiteral("tvk"),
                                 QStringLiteral("TVK1:abc"), QString::fromUtf8("пароль")})
        EXPECT_EQ(protector.reveal(plain), plain);
    EXPECT_FALSE(PasswordProtector::isProtected(QStringLiteral("Guestpass")));
}

struct DamageCase {
    const char* name;
    std::function<QString(const QString&)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedPassword : public PasswordProtection, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedPassword, RevealsAsEmptyText)
{
    const QString stored = protector.protect(QStringLiteral("Secret-Word-42"));
    const QString damaged = GetParam().damage(stored);
    // A damage that changed nothing would make the check below meaningless.
    ASSERT_NE(damaged, stored);
    EXPECT_EQ(protector.reveal(damaged), QString());
}

// Swaps one character for another from the base64 alphabet: 'A' becomes 'B', anything else becomes
// 'A', so the result differs at every index. The marker fills indexes 0 to 4, so index 6 is
// already in the base64 part.
QString flipCharacter(const QString& stored, qsizetype index)
{
    QString out = stored;
    out[index] = out[index] == u'A' ? u'B' : u'A';
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedPassword,
    ::testing::Values(
        DamageCase{"MarkerOnly", [](const QString&) { return QStringLiteral("tvk1:"); }},
        DamageCase{"NonceChanged", [](const QString& s) { return flipCharacter(s, 6); }},
        DamageCase{"CipherTextChanged", [](const QString& s) { return flipCharacter(s, s.size() - 8); }},
        DamageCase{"Truncated", [](const QString& s) { return s.left(s.size() - 4); }},
        DamageCase{"ShorterThanNonceAndTag", [](const QString&) { return QStringLiteral("tvk1:AAAAAAAA"); }},
        DamageCase{"NotBase64", [](const QString& s) { return s.left(10) + u'*' + s.mid(11); }},
        DamageCase{"NonLatinCharacter", [](const QString& s) { return s + QString::fromUtf8("ж"); }},
        DamageCase{"TrailingJunk", [](const QString& s) { return s + QStringLiteral("AAAA"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasswordProtection, KeyOfAnotherStoreCannotRevealIt)
{
    PasswordProtector otherUser = protectorOver(QStringLiteral("other-user"));
    const QString stored = protector.protect(QStringLiteral("Secret-Word-42"));
    EXPECT_EQ(otherUser.reveal(stored), QString());
    // The other store works with its own key, so the empty result above comes from the wrong key
    // and not from a broken store.
    EXPECT_EQ(otherUser.reveal(otherUser.protect(QStringLiteral("x"))), QStringLiteral("x"));
    EXPECT_EQ(protector.reveal(stored), QStringLiteral("Secret-Word-42"));
}

TEST_F(PasswordProtection, LostKeyRevealsEmptyAndCreatesNoKey)
{
    const QString stored = protector.protect(QStringLiteral("Secret-Word-42"));
    // A second store over the same folder, made just to learn the key file's path.
    FileKeyStore keys(dir.filePath(QStringLiteral("keys")));
    ASSERT_TRUE(QFile::remove(keys.keyFilePath()));
    // Passes only if the protector goes back to the store and does not use a key remembered from
    // the protect above.
    EXPECT_EQ(protector.reveal(stored), QString());
    // A load must not leave a fresh key behind: only a save creates one.
    EXPECT_FALSE(QFile::exists(keys.keyFilePath()));
}

TEST_F(PasswordProtection, KeyStoreFailureRaisesOnProtectButNotOnReveal)
{
    // A key store whose folder cannot be made: its parent is a regular file.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PasswordProtector broken = protectorOver(QStringLiteral("blocker/keys"));
    EXPECT_THROW(broken.protect(QStringLiteral("Secret-Word-42")), ESecretStoreError);
    // The text comes from the working protector and is well formed, so the empty result is due to
    // the key store alone.
    EXPECT_EQ(broken.reveal(protector.protect(QStringLiteral("Secret-Word-42"))), QString());
    try {
        broken.protect(QStringLiteral("Secret-Word-42"));
    } catch (const ESecretStoreError& error) {
        // The message may end up in front of a user or in a log, so the password must not be
        // quoted in it.
        EXPECT_FALSE(error.Message().contains(QStringLiteral("Secret-Word-42")));
    }
}

} // namespace
