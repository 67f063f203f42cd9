// Compiling and preparing statements on the group database, with the connection's shape cache.
//
// A statement is tokenized (the tokenizer's refusals come first, for every statement) and its shape
// taken (statement_shape.h); a text that was compiled through a cached shape before is remembered with
// its values instead, as tokenizing it again would give the same.  The first statement of a shape is
// translated with its compared literals as parameters, its node checked, prepared and checked as every
// statement is; the shape is kept with its prepared statement.  A later statement of the shape is neither
// translated nor prepared: the translation would make the same text and the same refusals of it, and
// SQLite the same statement, so only what depends on the statement's own values is checked (that its AT
// node exists) and its values are bound when a cursor rewinds.  A shape too long to keep, or any
// statement while the cache is off, is translated with its literals as written and prepared for itself,
// each time.
#include <cstdlib>
#include <utility>

#include "host/sqlservice/group_database.h"
#include "host/sqlservice/host_status.h"

namespace vexhost {
namespace {

ResultColumn columnFromDeclaredType(const char* declared) {
    ResultColumn column;
    if (declared == nullptr) return column;
    std::string type = asciiUpper(declared);
    if (type == "INTEGER" || type == "INT") {
        column.kind = ResultColumn::Kind::kInteger;
        column.width = 4;
    } else if (type.starts_with("CHAR(") && type.ends_with(")")) {
        char* end = nullptr;
        long width = std::strtol(type.c_str() + 5, &end, 10);
        if (end != nullptr && *end == ')' && width > 0 && width <= kMaxDataLength) {
            column.kind = ResultColumn::Kind::kChar;
            column.width = static_cast<int>(width);
        }
    }
    return column;
}

// The parameters a translation's SQLite text holds: the node (?1) and the bound literals (?2 on); with
// bound literals and no node, ?1 is counted too, as SQLite counts up to the highest number.
int expectedParameters(bool hasNode, int boundLiterals) {
    if (boundLiterals > 0) return 1 + boundLiterals;
    return hasNode ? 1 : 0;
}

bool bindText(sqlite3_stmt* stmt, int index, const std::string& value) {
    return sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC) == SQLITE_OK;
}

}  // namespace

// ---- Cursor statements.

CursorStatement::CursorStatement(std::shared_ptr<CompiledShape> shape) : lent_(std::move(shape)) {
    lent_->lent = true;
}

CursorStatement::~CursorStatement() {
    giveBack();
}

CursorStatement& CursorStatement::operator=(CursorStatement&& other) noexcept {
    if (this != &other) {
        giveBack();
        own_ = std::move(other.own_);
        lent_ = std::move(other.lent_);
    }
    return *this;
}

void CursorStatement::giveBack() noexcept {
    if (lent_ == nullptr) return;
    sqlite3_reset(lent_->stmt.get());
    sqlite3_clear_bindings(lent_->stmt.get());
    lent_->lent = false;
    lent_.reset();
}

// ---- Compiling.

namespace {

// The data version of the connection's main database: it changes when a read of the connection finds
// the file changed since its last read (by another connection or process).  False where it cannot be had.
bool dataVersion(sqlite3* db, unsigned int* version) {
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, version) == SQLITE_OK;
}

// The most nodes remembered as found; past it the remembered ones are let go of and found anew.
constexpr std::size_t kMaxKnownNodes = 4096;

}  // namespace

// A member statement's node is checked at every compile, a pass's statements one member after another:
// a node found is remembered while the database's data version stays, so that a pass does not read
// MEMBER_NODE once per member (a read transaction of its own, with its file locks, each time).  A node
// not remembered is looked up, so one added since is found at once; one removed stays found until a read
// of the connection (the node list a pass begins with, say) sees the file changed.
bool GroupDatabase::memberNodeExists(const std::string& node) {
    unsigned int version = 0;
    const bool versioned = dataVersion(db_.get(), &version);
    if (versioned && version == knownNodesVersion_ && knownNodes_.contains(node)) return true;
    std::string error;
    if (nodeLookup_ == nullptr) nodeLookup_ = prepareRaw("SELECT 1 FROM MEMBER_NODE WHERE NODE = ?1", &error);
    sqlite3_stmt* stmt = nodeLookup_.get();
    if (stmt == nullptr) return false;
    sqlite3_reset(stmt);
    bool found = bindText(stmt, 1, node) && sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The lookup's own read may have found the file changed: what was remembered goes with the old version.
    if (found && dataVersion(db_.get(), &version)) {
        if (version != knownNodesVersion_ || knownNodes_.size() >= kMaxKnownNodes) knownNodes_.clear();
        knownNodesVersion_ = version;
        knownNodes_.insert(node);
    }
    return found;
}

bool GroupDatabase::unknownNode(const std::string& node, std::string* error) {
    if (memberNodeExists(node)) return false;
    *error = "unknown node '" + node + "'";
    return true;
}

int32_t GroupDatabase::prepareChecked(const std::string& sql, int parameters, OwnedStatement* stmt,
                                      std::vector<ResultColumn>* columns, std::string* error) {
    OwnedStatement prepared = prepareTimed(sql, error);
    if (prepared == nullptr) return kHostSqlError;
    if (sqlite3_stmt_readonly(prepared.get()) == 0) {
        *error = "statement would change the database";
        return kHostSqlError;
    }
    if (sqlite3_bind_parameter_count(prepared.get()) != parameters) {
        *error = "statement has parameters of its own";
        return kHostSqlError;
    }
    columns->clear();
    for (int i = 0; i < sqlite3_column_count(prepared.get()); ++i) {
        columns->push_back(columnFromDeclaredType(sqlite3_column_decltype(prepared.get(), i)));
    }
    *stmt = std::move(prepared);
    return kHostOk;
}

int32_t GroupDatabase::compileWritten(std::vector<Token> tokens, CompiledStatement* out, std::string* error) {
    Translation translation = translateTokens(std::move(tokens), catalog_, LiteralMode::kWritten);
    if (translation.status != 0) {
        *error = translation.error;
        return translation.status;
    }
    if (translation.hasNode && unknownNode(translation.node, error)) return kHostUnknownNode;
    OwnedStatement stmt;
    std::vector<ResultColumn> columns;
    int32_t status =
        prepareChecked(translation.sql, expectedParameters(translation.hasNode, 0), &stmt, &columns, error);
    if (status != kHostOk) return status;
    out->sql = std::move(translation.sql);
    out->hasNode = translation.hasNode;
    out->node = std::move(translation.node);
    out->values.clear();
    out->columns = std::move(columns);
    out->shape = nullptr;
    return kHostOk;
}

// The first statement of a shape.  kHostOk with `*compiled` null when the translation did not take the
// literals the shape took (the statement is then compiled as written).
int32_t GroupDatabase::compileShape(const std::vector<Token>& tokens, const StatementShape& shape,
                                    std::shared_ptr<CompiledShape>* compiled, std::string* error) {
    Translation translation = translateTokens(tokens, catalog_, LiteralMode::kBound);
    if (translation.status != 0) {
        *error = translation.error;
        return translation.status;
    }
    if (static_cast<std::size_t>(translation.boundLiterals) != shape.values.size() ||
        translation.hasNode != shape.hasAtLiteral || (translation.hasNode && translation.node != shape.atNode)) {
        return kHostOk;
    }
    if (translation.hasNode && unknownNode(translation.node, error)) return kHostUnknownNode;
    auto made = std::make_shared<CompiledShape>();
    int32_t status = prepareChecked(translation.sql, expectedParameters(translation.hasNode, translation.boundLiterals),
                                    &made->stmt, &made->columns, error);
    if (status != kHostOk) return status;
    made->key = shape.key;
    made->sql = std::move(translation.sql);
    made->hasNode = translation.hasNode;
    made->boundLiterals = translation.boundLiterals;
    shapes_.insert(made);
    *compiled = std::move(made);
    return kHostOk;
}

int32_t GroupDatabase::compile(const std::string& text, CompiledStatement* out, std::string* error) {
    if (shapeCacheOn_) {
        auto remembered = texts_.find(text);
        if (remembered != texts_.end()) {
            const RememberedText& seen = remembered->second;
            std::shared_ptr<CompiledShape> shape = seen.shape.lock();
            if (shape != nullptr && shapes_.find(shape->key) == shape) {
                if (shape->hasNode && unknownNode(seen.node, error)) return kHostUnknownNode;
                out->sql = shape->sql;
                out->hasNode = shape->hasNode;
                out->node = seen.node;
                out->values = seen.values;
                out->columns = shape->columns;
                out->shape = std::move(shape);
                return kHostOk;
            }
            texts_.erase(remembered);  // its shape left the cache: compiled anew below
        }
    }
    std::string why;
    std::vector<Token> tokens = tokenize(text, &why);
    if (!why.empty()) {
        *error = why;
        return kHostSqlError;
    }
    StatementShape shape = shapeOf(tokens);
    if (!shapeCacheOn_ || shape.key.size() + shape.literalBytes > kMaxShapeBytes) {
        return compileWritten(std::move(tokens), out, error);
    }
    std::shared_ptr<CompiledShape> compiled = shapes_.find(shape.key);
    if (compiled == nullptr) {
        int32_t status = compileShape(tokens, shape, &compiled, error);
        if (status != kHostOk) return status;
        if (compiled == nullptr) return compileWritten(std::move(tokens), out, error);
    } else if (compiled->hasNode && unknownNode(shape.atNode, error)) {
        return kHostUnknownNode;
    }
    out->sql = compiled->sql;
    out->hasNode = compiled->hasNode;
    out->node = compiled->hasNode ? std::move(shape.atNode) : std::string();
    out->values = std::move(shape.values);
    out->columns = compiled->columns;
    out->shape = std::move(compiled);
    if (texts_.size() >= kRememberedTexts) texts_.clear();
    texts_.emplace(text, RememberedText{out->shape, out->node, out->values});
    return kHostOk;
}

// ---- Cursors.

std::unique_ptr<PreparedStatement> GroupDatabase::prepare(const CompiledStatement& statement, std::string* error) {
    auto prepared = std::make_unique<PreparedStatement>();
    if (statement.shape != nullptr && !statement.shape->lent) {
        prepared->stmt = CursorStatement(statement.shape);
    } else {
        OwnedStatement own = prepareTimed(statement.sql, error);
        if (own == nullptr) return nullptr;
        prepared->stmt = CursorStatement(std::move(own));
    }
    prepared->hasNode = statement.hasNode;
    prepared->node = statement.node;
    prepared->values = statement.values;
    if (!rewind(*prepared)) {
        *error = "cannot bind the statement's values";
        return nullptr;
    }
    return prepared;
}

bool GroupDatabase::rewind(PreparedStatement& statement) {
    sqlite3_stmt* stmt = statement.stmt.get();
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (statement.hasNode && !bindText(stmt, 1, statement.node)) return false;
    for (std::size_t i = 0; i < statement.values.size(); ++i) {
        if (!bindText(stmt, kFirstLiteralParameter + static_cast<int>(i), statement.values[i])) return false;
    }
    return true;
}

}  // namespace vexhost
