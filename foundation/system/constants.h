// Values of our own choosing that every client (and the loopback peers) must
// share. The original leaves them to the implementer; changing one breaks
// compatibility with every installation that uses the old value, so each entry
// says what must match it.
//
// Keys and salts that an installation may need to replace are also readable
// through the deployment settings (foundation/system/deploy_settings.h), with the
// value here as the default.
#pragma once

namespace vorel::constants {

// The 64-character alphabet of the RSA text form (6 bits per character) in
// which peers exchange secret-room keys. Every client must use this exact
// string, or room keys sent between them decrypt to garbage.
inline constexpr char kRsaTextAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ._";

// The first bytes of the ARIA key-schedule constants C1, C2 and C3 (the other
// fifteen bytes of each are the standard's). Every party that exchanges
// meeting chat lines must use these values.
inline constexpr unsigned char kAriaC1FirstByte = 0x3a;
inline constexpr unsigned char kAriaC2FirstByte = 0xc5;
inline constexpr unsigned char kAriaC3FirstByte = 0x69;

// Chat-page template cipher (foundation/crypto/template_encrypter.h). Every shipped
// "talkv5.html.enc" is made with these, so the page hosts and the template
// tool must agree on all three. The deployment settings may replace each
// ([template] key, iv, salt); these are the defaults.
inline constexpr char kTemplateKeyText[] = "glimtorvasekn407";
inline constexpr char kTemplateIV[] = "kep!urd#sol^vamy";
// Four decimal digits appended to the key text before it is hashed.
inline constexpr char kTemplateSalt[] = "5926";

// Chat message body key (core/rooms/msg_body_crypto.h, "bcrp" messages). Each message's
// body key is the first 16 characters of the padded Base64url SHA-256 of the
// message id followed by this text, so every client and server component that
// reads "bcrp" messages (the loopback talk server included) must use the same
// 16 ASCII letters and digits. The deployment settings may replace it
// ([message] bodykey).
inline constexpr char kMessageBodyKeyText[] = "Vr7qTalkB0dyK3y9";

// Account file key ("setting.json", comm/account/client_setting.h). The file key is
// the first 16 characters of the padded Base64url SHA-256 of these four
// decimal digits followed by the device id; a build reads only account files
// written with the same digits. The deployment settings may replace it
// ([talk] settingsalt).
inline constexpr char kSettingFileSalt[] = "7305";

// Login salt of the groupware-password mode that proves itself with a random
// key (comm/account/client_login_obj.h): "!", 18 lower-case letters, "#". The login
// gateway checks MD5(session id + salt + random key), so it must know the
// same 20 characters. The deployment settings may replace it to match a
// gateway ([talk] loginsalt).
inline constexpr char kLoginSalt[] = "!qvornelktasbmwipud#";

// The fixed first part of the meeting chat key (8 characters; the host's
// four random digits follow). Every client of one system must use the same
// text, or the meeting's chat lines do not decrypt. The deployment settings
// may replace it ([meeting] chatkeytext).
inline constexpr char kMeetingChatKeyText[] = "VrMtChat";

// User id of the meeting-notice account (talk id "0009"): meeting notices are
// addressed to "0009#" followed by it, so the talk server (and the loopback
// talk server) must route that address to the meeting service. The
// deployment settings may replace it ([talk] meetingnoticeuserid).
inline constexpr char kMeetingNoticeUserId[] = "vameeting@voreltalk.local";

// At-rest salt of stored secret-room keys (core/rooms/chat_room.h): a room key
// is stored encrypted under the first 16 characters of the Base64url SHA-256
// of the room id, this text and the device id, so a database copied to
// another device gives back no room keys. Changing it makes the keys stored
// before unreadable. The deployment settings may replace it ([talk]
// roomkeysalt).
inline constexpr char kRoomKeySalt[] = "Tp8Kc2Wn5Rv7Ye3M";

// User ids of the system accounts the contact registry holds (talk ids
// "0000", "0001", "0003"); messages from them carry "<talk id>#<user id>",
// so they must match the talk server's accounts. The notice account ("0002")
// is "broadcast@" followed by the user's own domain.
inline constexpr char kAdminAccountUserId[] = "qellotalk@voreltalk.local";
inline constexpr char kMemoAccountUserId[] = "memo@voreltalk.local";
inline constexpr char kGroupwareAccountUserId[] = "groupware@voreltalk.local";

// Host of the login gateway (port 7088, "/talkgw/..."): an endpoint of the
// operator's service. The deployment settings give the real one
// ([talk] gatewayhost); this default only names the place.
inline constexpr char kLoginGatewayHost[] = "talkgw.voreltalk.local";

// Mask of the last (size mod 16) bytes of every file body that travels to and
// from the file servers (comm/agents/enc_file_stream.h): each such byte is
// combined with it by exclusive or. Every client and every file server of an
// installation (the loopback file server and the tests too) must use this
// value, or the tail of each transferred file comes out wrong.
inline constexpr unsigned char kEncFileTailMask = 0x6B;

// The maker's file server that holds the update manifest
// ("/QelloTalk/setupV2-win.json") and the packages ([update] serverurl), and
// the Ed25519 public key (64 hexadecimal digits, [update] manifestkey) that
// every manifest's signature must check against. The maker signs manifests
// with the matching private key, which never ships; an installation that
// runs its own update server sets its own key.
inline constexpr char kUpdateServerUrl[] = "http://update.voreltalk.local";
inline constexpr char kUpdateManifestPublicKey[] =
    "65414bb4963c03ec2f1ccaab4644b618e59cbf928de47bd0011dd864424213f9";

}  // namespace vorel::constants
