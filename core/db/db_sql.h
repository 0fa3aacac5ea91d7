// Every SQL text of the local database, in one place so that a test can
// prepare each of them against a fresh schema.
//
// Statements written in several pieces are joined with line breaks: pieces
// glued together directly would run a parameter name into the next word
// (":tm_msgstate" + "where" reads as one name).
//
// The declared type texts of the schema are matched by the patches below
// (LIKE and substring tests on sqlite_master.sql); keep them as they are.
#pragma once

#include <string_view>

namespace talk::dbsql {

// ---- Schema ----------------------------------------------------------------

inline constexpr std::string_view kTalkRoomColumns =
    "(tr_roomid STRING(80) UNIQUE NOT NULL, tr_roomusers TEXT NOT NULL, "
    "tr_roomusernames TEXT NOT NULL, tr_recentmsg TEXT, tr_recentsenderid TEXT, "
    "tr_roomtitle TEXT, tr_roomtype INTEGER, tr_vastate INTEGER, tr_vastartdate DATETIME, "
    "tr_vainfo TEXT, tr_joinlist TEXT, tr_recentdate DATETIME)";
inline constexpr std::string_view kTalkBuddysColumns =
    "(tb_talkid TEXT UNIQUE NOT NULL, tb_userid TEXT, tb_username TEXT, tb_usertel TEXT, "
    "tb_usernicname TEXT, tb_additionalinfo TEXT, tb_userpic TEXT)";
inline constexpr std::string_view kOrgChartColumns =
    "(oc_id String(100) UNIQUE NOT NULL, oc_ver INTEGER NOT NULL, oc_fileurl TEXT, "
    "oc_orgchart TEXT)";

// Every statement is idempotent; the whole text runs in one execution.
inline constexpr std::string_view kSchemaScript =
    "CREATE TABLE IF NOT EXISTS talkroom (tr_roomid STRING(80) UNIQUE NOT NULL, "
    "tr_roomusers TEXT NOT NULL, tr_roomusernames TEXT NOT NULL, tr_recentmsg TEXT, "
    "tr_recentsenderid TEXT, tr_roomtitle TEXT, tr_roomtype INTEGER, tr_vastate INTEGER, "
    "tr_vastartdate DATETIME, tr_vainfo TEXT, tr_joinlist TEXT, tr_recentdate DATETIME);\n"
    "CREATE TABLE IF NOT EXISTS talksecretroom (tr_roomid STRING(80) UNIQUE, "
    "tr_secretkey STRING(200));\n"
    "CREATE TABLE IF NOT EXISTS talkroomsub (tr_roomid STRING(80) UNIQUE, "
    "trs_readdate DATETIME);\n"
    "CREATE TABLE IF NOT EXISTS talkroomreadinfo (tr_roomid STRING(80), trr_talkid STRING(30), "
    "trr_date DATETIME);\n"
    "CREATE INDEX IF NOT EXISTS talkroomreadinfo_rid_talkid_idx ON talkroomreadinfo "
    "(tr_roomid, trr_talkid);\n"
    "CREATE TABLE IF NOT EXISTS talkmsg (tm_msgid STRING(30) UNIQUE NOT NULL, "
    "tr_roomid STRING(80), tm_jsonmsg TEXT NOT NULL, tm_date DATETIME, tm_msgstate INTEGER, "
    "tm_msgtype STRING(2));\n"
    "DROP INDEX IF EXISTS TALKMSG_RMID_MSGID_IDX;\n"
    "CREATE INDEX IF NOT EXISTS TALKMSG_RMID_date_IDX ON talkmsg (tr_roomid, tm_date desc);\n"
    "CREATE TABLE IF NOT EXISTS talkmsgsub (tm_msgid STRING(30) UNIQUE NOT NULL, tms_to TEXT, "
    "tms_readcnt INTEGER, FOREIGN KEY (tm_msgid) REFERENCES talkmsg (tm_msgid) "
    "ON DELETE CASCADE);\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS talkmsgcontent USING fts3();\n"
    "CREATE VIEW IF NOT EXISTS talkmsgview AS SELECT C.rowid AS rowid, A.tm_msgid AS msgid, "
    "A.tr_roomid AS roomid, A.tm_date AS msgdate, A.tm_msgstate AS msgstate, "
    "A.tm_msgtype AS msgtype, B.tms_to AS msgto, B.tms_readcnt AS readcnt, "
    "A.tm_jsonmsg AS jsonmsg, C.content AS content "
    "FROM talkmsg A JOIN talkmsgsub B ON A.tm_msgid = B.tm_msgid "
    "JOIN talkmsgcontent C ON A.rowid = C.rowid;\n"
    "CREATE TRIGGER IF NOT EXISTS talkmsgview_insert INSTEAD OF INSERT ON talkmsgview BEGIN\n"
    "  INSERT INTO talkmsg (tm_msgid, tr_roomid, tm_jsonmsg, tm_msgstate, tm_date, tm_msgtype) "
    "VALUES (new.msgid, new.roomid, new.jsonmsg, new.msgstate, new.msgdate, new.msgtype);\n"
    "  INSERT INTO talkmsgcontent (rowid, content) VALUES (last_insert_rowid(), new.content);\n"
    "  INSERT INTO talkmsgsub (tm_msgid, tms_to, tms_readcnt) "
    "VALUES (new.msgid, new.msgto, new.readcnt);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS talkmsgview_delete INSTEAD OF DELETE ON talkmsgview BEGIN\n"
    "  DELETE FROM talkmsgsub WHERE tm_msgid = old.msgid;\n"
    "  DELETE FROM talkmsgcontent WHERE rowid = old.rowid;\n"
    "  DELETE FROM talkmsg WHERE rowid = old.rowid;\n"
    "END;\n"
    "CREATE TABLE IF NOT EXISTS talkbuddys (tb_talkid TEXT UNIQUE NOT NULL, tb_userid TEXT, "
    "tb_username TEXT, tb_usertel TEXT, tb_usernicname TEXT, tb_additionalinfo TEXT, "
    "tb_userpic TEXT);\n"
    "CREATE TABLE IF NOT EXISTS orgchart (oc_id String(100) UNIQUE NOT NULL, "
    "oc_ver INTEGER NOT NULL, oc_fileurl TEXT, oc_orgchart TEXT);\n"
    "CREATE TABLE IF NOT EXISTS macro (mc_name STRING(100) NOT NULL, "
    "mc_roomid STRING(80) UNIQUE NOT NULL, mc_tolist TEXT NOT NULL, "
    "mc_shortcut STRING(30) NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS filemeta (fm_msgid string(30) PRIMARY KEY, "
    "fm_fname string(255) not null, fm_savedfname string(255), fm_writedate DATETIME, "
    "fm_roomid string(80));\n";

// The tables and the view that the schema check reads, in order.
inline constexpr std::string_view kCheckedTables[] = {
    "talkroom",    "talksecretroom", "talkroomsub", "talkmsg", "talkmsgsub",
    "talkmsgview", "talkbuddys",     "orgchart",    "macro",   "filemeta"};

// ---- Added columns (AlterSchema) -------------------------------------------

inline constexpr std::string_view kAddColumnsQry[] = {
    "select name from sqlite_master where name = 'talkbuddys' and sql like "
    "'%tb_tnailpicver INTEGER%' ",
    "select name from sqlite_master where name = 'filemeta' and sql like '%fm_roomid%' "};
inline constexpr std::string_view kAddColumnsDdl[] = {
    "alter table talkbuddys add column tb_tnailpicver INTEGER default 0",
    "alter table filemeta add column fm_roomid default null; CREATE INDEX IF NOT EXISTS  "
    "filemeta_fm_roomid_idx on filemeta(fm_roomid);"};

// ---- Rebuild patches ---------------------------------------------------------

inline constexpr std::string_view kTalkBuddysSql =
    "SELECT sql FROM sqlite_master WHERE name = 'talkbuddys'";
inline constexpr std::string_view kTalkBuddysCopyColumns =
    "tb_talkid,tb_userid,tb_username,tb_usertel,tb_usernicname,tb_additionalinfo, tb_userpic";
inline constexpr std::string_view kTalkRoomOld =
    " SELECT tbl_name FROM sqlite_master where name = 'talkroom' and  sql like "
    "'%tr_recentsenderid STRING%'";
inline constexpr std::string_view kOrgChartOld =
    " SELECT tbl_name FROM sqlite_master where name = 'orgchart' and  sql like "
    "'%oc_fileurl String%'";

// ---- Rooms -------------------------------------------------------------------

inline constexpr std::string_view kRoomWithRoomId =
    "select *,\n"
    " (select trs_readdate from talkroomsub B where B.tr_roomid = A.tr_roomid) as tr_readdate, \n"
    " (select tr_secretkey from talksecretroom C where C.tr_roomid = A.tr_roomid) as "
    "roomscreatkey \n"
    " from talkroom A\n"
    " where a.tr_roomid = :f_roomid";
inline constexpr std::string_view kRooms =
    "select *,\n"
    " (select trs_readdate from talkroomsub B where B.tr_roomid = A.tr_roomid) as tr_readdate, \n"
    " (select tr_secretkey from talksecretroom C where C.tr_roomid = A.tr_roomid) as "
    "roomscreatkey \n"
    " from talkroom A";
inline constexpr std::string_view kRoomsByMsgDate =
    "select *,\n"
    "(select tr_secretkey from talksecretroom C where C.tr_roomid = A.tr_roomid) as "
    "roomscreatkey \n"
    "from talkroom A";
inline constexpr std::string_view kUpdateRoomInfo =
    "insert or replace into talkroom \n"
    " (tr_roomid, tr_roomusers, tr_roomusernames, tr_recentsenderid, tr_roomtitle, "
    "tr_recentdate, tr_roomtype)\n"
    " values (:tr_roomid, :tr_roomusers, :tr_roomusernames, :tr_recentsenderid, "
    ":tr_roomtitle, :tr_recentdate, :tr_roomtype)";
inline constexpr std::string_view kSetReadDate =
    "insert or replace into talkroomsub (tr_roomid, trs_readdate) values (:tr_roomid, "
    ":trs_readdate)";
inline constexpr std::string_view kRoomExists =
    "select tr_roomid from talkroom where tr_roomid = :tr_roomid";
inline constexpr std::string_view kInsertRoom =
    "insert or replace into talkroom (tr_roomid, tr_roomusers, tr_roomusernames, tr_recentmsg, "
    "tr_recentsenderid, tr_roomtitle, tr_recentdate) values (:tr_roomid, :tr_roomusers, "
    ":tr_roomusernames, :tr_recentmsg, :tr_recentsenderid, :tr_roomtitle, :tr_recentdate)";
inline constexpr std::string_view kUpdateRoomUsers =
    "update talkroom set tr_roomusers = :tr_roomusers, tr_roomusernames = :tr_roomusernames "
    "where tr_roomid=:tr_roomid";
inline constexpr std::string_view kDeleteReadInfoOfUser =
    "delete from talkroomreadinfo where (tr_roomid=:tr_roomid) and (trr_talkid=:trr_talkid)";
// Room ids are compared with "=": LIKE would let "_" and "%" in an id match
// other rooms. The stored secret key goes with the room.
inline constexpr std::string_view kDeleteRoom =
    "delete from talkroom where tr_roomid = :tr_roomid ;\n"
    "delete from talksecretroom where tr_roomid = :tr_roomid ;";
inline constexpr std::string_view kDeleteRoomMsgs =
    "delete from talkmsgview where roomid=:tr_roomid ;\n"
    "delete from filemeta where fm_roomid = :tr_roomid ;";
inline constexpr std::string_view kUpdateSecretKey =
    "insert or replace into talksecretroom (tr_roomid, tr_secretkey) values (:tr_roomid, "
    ":tr_secretkey)";
inline constexpr std::string_view kUpdateVARoomInfo =
    "update talkroom set \n"
    " tr_vastate = :tr_vastate, \n"
    " tr_vastartdate = :tr_vastartdate, \n"
    " tr_vainfo = :tr_vainfo, \n"
    " tr_joinlist = :tr_joinlist \n"
    " where tr_roomid = :tr_roomid ";

// ---- Messages ----------------------------------------------------------------

inline constexpr std::string_view kInsertTalkMsg =
    "insert into talkmsgview (msgid, roomid, msgdate, msgstate, msgtype, msgto, readcnt, "
    "jsonmsg) values (:f_msgid, :f_roomid, :f_msgdate, :f_msgstate, :f_msgtype, :f_msgto, "
    ":f_readcnt, :f_jsonmsg)";
// A synced page stores its messages with these three prepared inserts, which
// write exactly the rows of the view's insert trigger (talkmsgview_insert):
// the same columns, the content row under the message row's rowid with a NULL
// content, then the sub row. Through the view every message is a trigger
// program, for which SQLite keeps a statement journal whose pages SQLCipher
// encrypts one by one; direct single-row inserts need none.
inline constexpr std::string_view kInsertTalkMsgRow =
    "insert into talkmsg (tm_msgid, tr_roomid, tm_jsonmsg, tm_msgstate, tm_date, tm_msgtype) "
    "values (:f_msgid, :f_roomid, :f_jsonmsg, :f_msgstate, :f_msgdate, :f_msgtype)";
inline constexpr std::string_view kInsertTalkMsgContentRow =
    "insert into talkmsgcontent (rowid, content) values (:f_rowid, NULL)";
inline constexpr std::string_view kInsertTalkMsgSubRow =
    "insert into talkmsgsub (tm_msgid, tms_to, tms_readcnt) values (:f_msgid, :f_msgto, "
    ":f_readcnt)";
// Undo of the rows above when a later one failed, so that a message is stored
// whole or not at all, as through the view.
inline constexpr std::string_view kUndoTalkMsgRow = "delete from talkmsg where rowid = :f_rowid";
inline constexpr std::string_view kUndoTalkMsgContentRow =
    "delete from talkmsgcontent where rowid = :f_rowid";
inline constexpr std::string_view kUpdateTalkMsgState =
    "update talkmsg set \n"
    "tm_msgstate = :tm_msgstate\n"
    "where ((tm_msgid = :tm_msgid) and (tr_roomid = :tr_roomid))";
inline constexpr std::string_view kUpdateTalkMsgJson =
    "update talkmsg set \n"
    "tm_jsonmsg  = :tm_jsonmsg,\n"
    "tm_msgstate = :tm_msgstate,\n"
    "tm_date     = :tm_date\n"
    "where ((tm_msgid = :tm_msgid) and (tr_roomid = :tr_roomid))";
inline constexpr std::string_view kSelectMsgInRoomAll =
    "select * from talkmsg where tm_msgid = :tm_msgid and tr_roomid = :tr_roomid";
inline constexpr std::string_view kUpdateTalkIVMsg =
    "update talkmsg set \n"
    "tm_msgstate = :tm_msgstate,\n"
    "tm_date     = :tm_date, \n"
    "tm_jsonmsg     = :tm_jsonmsg \n"
    "where ((tm_msgid = :tm_msgid) and (tr_roomid = :tr_roomid))";
inline constexpr std::string_view kDeleteTalkMsg =
    "delete from talkmsgview where msgid = :tm_msgid";
inline constexpr std::string_view kMsgByMsgId =
    "select tm_jsonmsg from talkmsg where tm_msgid = :tm_msgid";
// The messages in one send state, oldest first, with their rooms and kinds.
inline constexpr std::string_view kMsgsInState =
    "select tm_msgid, tr_roomid, tm_msgtype from talkmsg where tm_msgstate = :tm_msgstate "
    "order by tm_date, rowid";
inline constexpr std::string_view kMsgInTheRoom =
    "select tm_jsonmsg from talkmsg where tm_msgid = :tm_msgid and tr_roomid = :tr_roomid";
// The newest: of a burst that shares its millisecond, the last stored.
inline constexpr std::string_view kChatRoomLastMsg =
    "select tm_jsonmsg, tm_date from talkmsg where tr_roomid=:tr_roomid and tm_msgtype='wr' "
    "order by tm_date desc, rowid desc limit 1";
inline constexpr std::string_view kCheckEmptyRoom =
    "select tm_msgid from talkmsg A where (A.tr_roomid = :tr_roomid) \n"
    "limit :limit";
// Oldest first, and in the order they were stored within one date: a burst
// shares its millisecond, and the view shows the list in this order.
inline constexpr std::string_view kMsgList =
    "select a.*, b.tms_readcnt as readcnt  from talkmsg as a, talkmsgsub as b  where "
    "(a.tr_roomid = :tr_roomid) and (a.tm_date > :tm_date) and (a.tm_msgid = b.tm_msgid) "
    "order by a.tm_date, a.rowid";
// What a shown room has not shown yet: dated after its newest shown date, or
// of that date and stored after the last row it read (:last_rowid). A burst
// shares one millisecond, and a sync may store it in two parts: "tm_date >
// :tm_date" alone never showed the second part until the room was opened
// again.
inline constexpr std::string_view kNewMsgList =
    "select a.*, a.rowid as msgrowid, b.tms_readcnt as readcnt  from talkmsg as a, talkmsgsub "
    "as b  where (a.tr_roomid = :tr_roomid) and ((a.tm_date > :tm_date) or ((a.tm_date = "
    ":tm_date) and (a.rowid > :last_rowid))) and (a.tm_msgid = b.tm_msgid) "
    "order by a.tm_date, a.rowid";
// Pages of a room, newest first. Messages of the same date come in the order
// they were stored (newest row first), so that the page before skips exactly
// the ones of the top date that the reader already has (:skip): dated by the
// millisecond, a burst or a catch-up stores many messages with one date, and
// "tm_date < :tm_date" alone never showed those beyond the first page.
inline constexpr std::string_view kMsgListLimit =
    "select a.*, a.rowid as msgrowid, b.tms_readcnt as readcnt  from talkmsg as a, talkmsgsub "
    "as b  where (A.tr_roomid = :tr_roomid) and (a.tm_msgid = b.tm_msgid)   order by "
    "a.tm_date desc, a.rowid desc limit :limit";
inline constexpr std::string_view kOldMsgListLimit =
    "select a.*, b.tms_readcnt as readcnt  from talkmsg as a, talkmsgsub as b  where "
    "(a.tr_roomid = :tr_roomid) and (a.tm_date <= :tm_date) and (a.tm_msgid = b.tm_msgid)  "
    "order by a.tm_date desc, a.rowid desc limit :limit offset :skip";

// ---- Read information ----------------------------------------------------------

inline constexpr std::string_view kUnreadMsgDate =
    "select trs_readdate from talkroomsub where tr_roomid =:tr_roomid";
// A message id begins with "ID" and its sender's talk id (:myTalkId is "ID"
// and the user's talk id); the user's own messages are told by that prefix,
// whatever the length of the talk id.
inline constexpr std::string_view kUnreadMsgCnt =
    "select count(*) as unreadcnt from talkmsg A\n"
    " where ((A.tr_roomid = :roomid) and \n"
    "       (substr(A.tm_msgid,1,length(:myTalkId)) <> :myTalkId) and \n"
    "       (A.tm_msgtype = 'wr') and \n"
    "       ((select B.trs_readdate from talkroomsub B where B.tr_roomid=:roomid) < A.tm_date))";
// What an unread count kept from an earlier count depends on besides the
// rows above its highest row id: the room's read date (its type and its
// exact value as SQL text) and the table's highest row id now.
inline constexpr std::string_view kUnreadMsgCntState =
    "select typeof(D.readdate) || ':' || quote(D.readdate) as readdate,\n"
    "       (select max(rowid) from talkmsg) as lastrowid\n"
    "  from (select (select B.trs_readdate from talkroomsub B where B.tr_roomid=:roomid) "
    "as readdate) D";
// kUnreadMsgCntState with kUnreadMsgCnt's count over the rows above
// :lastrowid only, in one statement (one snapshot). The rows are read by row
// id (NOT INDEXED: the room's index would lead through every message of the
// room), so the count reads the rows stored since, whatever the backlog.
inline constexpr std::string_view kUnreadMsgCntSince =
    "select typeof(D.readdate) || ':' || quote(D.readdate) as readdate,\n"
    "       (select max(rowid) from talkmsg) as lastrowid,\n"
    "       (select count(*) from talkmsg A not indexed\n"
    "         where (A.rowid > :lastrowid) and \n"
    "               (A.tr_roomid = :roomid) and \n"
    "               (substr(A.tm_msgid,1,length(:myTalkId)) <> :myTalkId) and \n"
    "               (A.tm_msgtype = 'wr') and \n"
    "               ((select B.trs_readdate from talkroomsub B where B.tr_roomid=:roomid) < "
    "A.tm_date)) as unreadcnt\n"
    "  from (select (select B.trs_readdate from talkroomsub B where B.tr_roomid=:roomid) "
    "as readdate) D";
inline constexpr std::string_view kDataVersion = "PRAGMA data_version";
inline constexpr std::string_view kOtherMsgReadDate =
    "select trr_date from talkroomreadinfo where ((tr_roomid = :tr_roomid) and (trr_talkid = "
    ":trr_talkid))";
inline constexpr std::string_view kReadInfoOfMember =
    "select trr_date from talkroomreadinfo where ((tr_roomid = :tr_roomid) and "
    "(trr_talkid=:trr_talkid))";
inline constexpr std::string_view kInsertReadInfo =
    "insert into talkroomreadinfo (tr_roomid, trr_talkid, trr_date) values (:tr_roomid, "
    ":trr_talkid, :trr_date)";
inline constexpr std::string_view kUpdateReadInfo =
    "update talkroomreadinfo set trr_date=:trr_date where tr_roomid=:tr_roomid and "
    "trr_talkid=:trr_talkid";
inline constexpr std::string_view kMsgsNewlyRead =
    "select A.tm_msgid,\n"
    "(select B.tms_to from talkmsgsub B where B.tm_msgid=A.tm_msgid) as tms_to,\n"
    "(select B.tms_readcnt from talkmsgsub B where B.tm_msgid=A.tm_msgid) as tms_readcnt \n"
    "from talkmsg A \n"
    "where ((A.tr_roomid = :tr_roomid) and (A.tm_date > :before_date) and (A.tm_date <= "
    ":after_date) and (A.tm_msgstate = :msg_state)) ";
inline constexpr std::string_view kUpdateReadCnt =
    "update talkmsgsub set tms_readcnt = :tms_readcnt where tm_msgid = :tm_msgid";

// ---- File metadata -------------------------------------------------------------

inline constexpr std::string_view kSaveMetaInfoOfFile =
    "insert or Replace into filemeta (fm_msgid, fm_fname, fm_savedfname, fm_writedate, "
    "fm_roomid)      values( :f_msgid, :f_fname, :f_savedfname, :f_writedate, :f_roomid) ";
inline constexpr std::string_view kSavedFileName =
    "select fm_savedfname from filemeta where fm_msgid = :f_msgid";

// ---- Contacts ------------------------------------------------------------------

inline constexpr std::string_view kClearOtherBuddys =
    "delete from talkbuddys where tb_talkid <> :tb_talkid";
inline constexpr std::string_view kLoadBuddys = "select * from talkbuddys order by tb_username";
inline constexpr std::string_view kRepairBuddyTel =
    "update talkbuddys set tb_usertel = :tb_usertel where tb_talkid = :tb_talkid";
inline constexpr std::string_view kAddBuddy =
    "insert or replace into talkbuddys\n"
    " (tb_talkid, tb_userid, tb_username, tb_usernicname, tb_userpic,\n"
    "   tb_tnailpicver, \n"
    "   tb_usertel, tb_additionalinfo)\n"
    " values\n"
    " (:tb_talkid, :tb_userid, :tb_username, :tb_usernicname, :tb_userpic,\n"
    "   :tb_tnailpicver, \n"
    "   :tb_usertel, :tb_additionalinfo)";
inline constexpr std::string_view kDelBuddy = "delete from talkbuddys where tb_talkid = :tb_talkid";
inline constexpr std::string_view kCheckBuddyExist =
    "select * from talkbuddys where tb_talkid = :tb_talkid";
inline constexpr std::string_view kUpdateBuddyProfile =
    "update talkbuddys set\n"
    " tb_username = :tb_username, \n"
    " tb_usernicname = :tb_usernicname, \n"
    " tb_usertel =:tb_usertel, \n"
    " tb_additionalinfo=:tb_additionalinfo\n"
    " where tb_talkid = :tb_talkid";
inline constexpr std::string_view kUpdateBuddyState =
    "update talkbuddys set tb_additionalinfo = :tb_additionalinfo where tb_talkid = :tb_talkid";
inline constexpr std::string_view kUpdateBuddyPicThumbnail =
    "update talkbuddys set\n"
    " tb_userpic = :tb_userpic, \n"
    " tb_tnailpicver = :tb_tnailpicver \n"
    " where tb_talkid = :tb_talkid";

// ---- Organisation chart and macros ------------------------------------------------

inline constexpr std::string_view kLoadOrgChart = "select * from orgchart limit 1";
inline constexpr std::string_view kDeleteOrgChart = "delete from orgchart";
inline constexpr std::string_view kInsertOrgChart =
    "insert into orgchart (oc_id, oc_ver, oc_fileurl, oc_orgchart) values (:oc_id, :oc_ver, "
    ":oc_fileurl, :oc_orgchart)";
inline constexpr std::string_view kAddMacro =
    "insert or replace into macro (mc_name, mc_roomid, mc_tolist, mc_shortcut) values "
    "(:mc_name, :mc_roomid, :mc_tolist, :mc_shortcut)";
inline constexpr std::string_view kDelMacro = "delete from macro where mc_roomid = :mc_roomid";
inline constexpr std::string_view kLoadMacros = "select * from macro";

// Every statement above that runs against a set-up database (the schema
// script and the DDL run elsewhere), for the prepare-them-all test.
inline constexpr std::string_view kQueryStatements[] = {kAddColumnsQry[0],
                                                        kAddColumnsQry[1],
                                                        kTalkBuddysSql,
                                                        kTalkRoomOld,
                                                        kOrgChartOld,
                                                        kRoomWithRoomId,
                                                        kRooms,
                                                        kRoomsByMsgDate,
                                                        kUpdateRoomInfo,
                                                        kSetReadDate,
                                                        kRoomExists,
                                                        kInsertRoom,
                                                        kUpdateRoomUsers,
                                                        kDeleteReadInfoOfUser,
                                                        kDeleteRoom,
                                                        kDeleteRoomMsgs,
                                                        kUpdateSecretKey,
                                                        kUpdateVARoomInfo,
                                                        kInsertTalkMsg,
                                                        kInsertTalkMsgRow,
                                                        kInsertTalkMsgContentRow,
                                                        kInsertTalkMsgSubRow,
                                                        kUndoTalkMsgRow,
                                                        kUndoTalkMsgContentRow,
                                                        kUpdateTalkMsgState,
                                                        kUpdateTalkMsgJson,
                                                        kSelectMsgInRoomAll,
                                                        kUpdateTalkIVMsg,
                                                        kDeleteTalkMsg,
                                                        kMsgByMsgId,
                                                        kMsgsInState,
                                                        kMsgInTheRoom,
                                                        kChatRoomLastMsg,
                                                        kCheckEmptyRoom,
                                                        kMsgList,
                                                        kNewMsgList,
                                                        kMsgListLimit,
                                                        kOldMsgListLimit,
                                                        kUnreadMsgDate,
                                                        kUnreadMsgCnt,
                                                        kUnreadMsgCntState,
                                                        kUnreadMsgCntSince,
                                                        kDataVersion,
                                                        kOtherMsgReadDate,
                                                        kReadInfoOfMember,
                                                        kInsertReadInfo,
                                                        kUpdateReadInfo,
                                                        kMsgsNewlyRead,
                                                        kUpdateReadCnt,
                                                        kSaveMetaInfoOfFile,
                                                        kSavedFileName,
                                                        kClearOtherBuddys,
                                                        kLoadBuddys,
                                                        kRepairBuddyTel,
                                                        kAddBuddy,
                                                        kDelBuddy,
                                                        kCheckBuddyExist,
                                                        kUpdateBuddyProfile,
                                                        kUpdateBuddyState,
                                                        kUpdateBuddyPicThumbnail,
                                                        kLoadOrgChart,
                                                        kDeleteOrgChart,
                                                        kInsertOrgChart,
                                                        kAddMacro,
                                                        kDelMacro,
                                                        kLoadMacros};

}  // namespace talk::dbsql
