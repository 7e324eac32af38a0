#include "engine/files/bookings.h"

#include <algorithm>
#include <stdexcept>

#include "engine/files/record_fields.h"
#include "engine/model/json.h"

namespace quorvane {

namespace {

using namespace record_fields;

Json totals_json(const LedgerTotals& t) {
  Json j = Json::object();
  j["balance"] = t.balance;
  j["bank"] = t.bank;
  j["harvests"] = t.harvests;
  j["total_trades"] = t.total_trades;
  j["wins"] = t.wins;
  j["losses"] = t.losses;
  j["realized_pnl"] = t.realized_pnl;
  return j;
}

LedgerTotals totals_from(const ReadJson& j) {
  LedgerTotals t;
  t.balance = number(j, "balance");
  t.bank = number(j, "bank");
  t.harvests = count(j, "harvests");
  t.total_trades = count(j, "total_trades");
  t.wins = count(j, "wins");
  t.losses = count(j, "losses");
  t.realized_pnl = number(j, "realized_pnl");
  return t;
}

Json position_json(const Position& p) {
  Json j = Json::object();
  j["market_id"] = p.market_id;
  j["question"] = p.question;
  j["token_id"] = p.token_id;
  j["side"] = p.side;
  j["entry_price"] = p.entry_price;
  j["shares"] = p.shares;
  j["cost"] = p.cost;
  j["entry_time"] = p.entry_time;
  j["order_id"] = p.order_id;
  j["source"] = p.source;
  j["fair_price"] = p.fair_price;
  j["signal_id"] = p.signal_id;
  j["last_seen_ts"] = p.last_seen_ts;
  j["entry_fee"] = p.entry_fee;
  j["partial_realized_pnl"] = p.partial_realized_pnl;
  j["partial_sold_shares"] = p.partial_sold_shares;
  return j;
}

Position position_from(const ReadJson& j) {
  Position p;
  p.market_id = text(j, "market_id");
  p.question = text(j, "question");
  p.token_id = text(j, "token_id");
  p.side = text(j, "side");
  p.entry_price = number(j, "entry_price");
  p.shares = number(j, "shares");
  p.cost = number(j, "cost");
  p.entry_time = number(j, "entry_time");
  p.order_id = text(j, "order_id");
  p.source = text(j, "source");
  p.fair_price = number(j, "fair_price");
  p.signal_id = whole(j, "signal_id");
  p.last_seen_ts = number(j, "last_seen_ts");
  p.entry_fee = number(j, "entry_fee");
  p.partial_realized_pnl = number(j, "partial_realized_pnl");
  p.partial_sold_shares = number(j, "partial_sold_shares");
  return p;
}

Json signal_json(const SignalRow& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["ts_utc"] = s.ts_utc;
  j["market_id"] = s.market_id;
  j["question"] = s.question;
  j["side"] = s.side;
  j["source"] = s.source;
  j["confidence"] = s.confidence;
  j["entry_price"] = s.entry_price;
  j["fair_price"] = s.fair_price;
  j["edge"] = s.edge;
  j["raw_edge"] = s.raw_edge;
  j["score"] = s.score;
  j["kelly_fraction"] = s.kelly_fraction;
  j["rationale"] = s.rationale;
  j["entered"] = s.entered;
  j["entered_size"] = s.entered_size;
  j["dry_run"] = s.dry_run;
  return j;
}

SignalRow signal_from(const ReadJson& j) {
  SignalRow s;
  s.id = whole(j, "id");
  s.ts_utc = number(j, "ts_utc");
  s.market_id = text(j, "market_id");
  s.question = text(j, "question");
  s.side = text(j, "side");
  s.source = text(j, "source");
  s.confidence = text(j, "confidence");
  s.entry_price = number(j, "entry_price");
  s.fair_price = number(j, "fair_price");
  s.edge = number(j, "edge");
  s.raw_edge = number(j, "raw_edge");
  s.score = number(j, "score");
  s.kelly_fraction = number(j, "kelly_fraction");
  s.rationale = text(j, "rationale");
  s.entered = flag(j, "entered");
  s.entered_size = number(j, "entered_size");
  s.dry_run = flag(j, "dry_run");
  return s;
}

Json sell_json(const SellOrder& o) {
  Json j = Json::object();
  j["client_order_id"] = o.client_order_id;
  j["position"] = position_json(o.position);
  j["price"] = o.price;
  j["contracts"] = o.contracts;
  j["sent_ts"] = o.sent_ts;
  j["reason"] = o.reason;
  j["warning_tag"] = o.warning_tag;
  j["platform"] = o.platform;
  j["mode"] = o.paper ? "paper" : "live";
  return j;
}

SellOrder sell_from(const ReadJson& j) {
  SellOrder o;
  o.client_order_id = text(j, "client_order_id");
  if (o.client_order_id.empty()) throw std::runtime_error("client_order_id is empty");
  o.position = position_from(object_at(j, "position"));
  o.price = number(j, "price");
  o.contracts = whole(j, "contracts");
  o.sent_ts = number(j, "sent_ts");
  o.reason = text(j, "reason");
  o.warning_tag = text(j, "warning_tag");
  o.platform = text(j, "platform");
  o.paper = paper_mode(j);
  return o;
}

const char* kind_name(Booking::Kind kind) {
  switch (kind) {
    case Booking::Kind::kBuy:
      return "buy";
    case Booking::Kind::kClose:
      return "close";
    case Booking::Kind::kPartial:
      return "partial";
    case Booking::Kind::kSell:
      return "sell";
    case Booking::Kind::kSellEnded:
      return "sell_ended";
  }
  return "buy";
}

}  // namespace

LedgerTotals ledger_totals(const BotState& s) {
  return {s.balance, s.bank, s.harvests, s.total_trades, s.wins, s.losses, s.realized_pnl};
}

bool same_position_key(const Position& a, const Position& b) {
  return a.market_id == b.market_id && a.side == b.side && a.entry_time == b.entry_time;
}

Booking buy_booking(const BotState& after, const Position& bought, const SignalRow& signal) {
  Booking b;
  b.kind = Booking::Kind::kBuy;
  b.ledger = ledger_totals(after);
  b.position = bought;
  b.signal = signal;
  return b;
}

Booking close_booking(const BotState& after, const BookedClose& close, std::string sell_id) {
  Booking b;
  b.kind = Booking::Kind::kClose;
  b.ledger = ledger_totals(after);
  b.close = close;
  b.sell_id = std::move(sell_id);
  return b;
}

Booking partial_booking(const BotState& after, const Position& rest, std::string sell_id) {
  Booking b;
  b.kind = Booking::Kind::kPartial;
  b.ledger = ledger_totals(after);
  b.position = rest;
  b.sell_id = std::move(sell_id);
  return b;
}

Booking sell_booking(const SellOrder& sell) {
  Booking b;
  b.kind = Booking::Kind::kSell;
  b.sell = sell;
  b.sell_id = sell.client_order_id;
  return b;
}

Booking sell_ended_booking(std::string sell_id) {
  Booking b;
  b.kind = Booking::Kind::kSellEnded;
  b.sell_id = std::move(sell_id);
  return b;
}

Json booking_json(const Booking& b) {
  Json j = Json::object();
  j["kind"] = kind_name(b.kind);
  switch (b.kind) {
    case Booking::Kind::kBuy:
      j["ledger"] = totals_json(b.ledger);
      j["position"] = position_json(b.position);
      j["signal"] = signal_json(b.signal);
      break;
    case Booking::Kind::kClose:
      j["ledger"] = totals_json(b.ledger);
      j["close"] = booked_close_json(b.close);
      if (!b.sell_id.empty()) j["sell"] = b.sell_id;
      break;
    case Booking::Kind::kPartial:
      j["ledger"] = totals_json(b.ledger);
      j["position"] = position_json(b.position);
      if (!b.sell_id.empty()) j["sell"] = b.sell_id;
      break;
    case Booking::Kind::kSell:
      j["sell"] = sell_json(b.sell);
      break;
    case Booking::Kind::kSellEnded:
      j["sell"] = b.sell_id;
      break;
  }
  return j;
}

Booking booking_from_json(const ReadJson& record) {
  if (!record.is_object()) throw std::runtime_error("not an object");
  const std::string kind = text(record, "kind");
  Booking b;
  auto optional_sell = [&] {
    return record.contains("sell") ? text(record, "sell") : std::string();
  };
  if (kind == "buy") {
    b.kind = Booking::Kind::kBuy;
    b.ledger = totals_from(object_at(record, "ledger"));
    b.position = position_from(object_at(record, "position"));
    b.signal = signal_from(object_at(record, "signal"));
  } else if (kind == "close") {
    b.kind = Booking::Kind::kClose;
    b.ledger = totals_from(object_at(record, "ledger"));
    b.close = booked_close_from_json(object_at(record, "close"));
    b.sell_id = optional_sell();
  } else if (kind == "partial") {
    b.kind = Booking::Kind::kPartial;
    b.ledger = totals_from(object_at(record, "ledger"));
    b.position = position_from(object_at(record, "position"));
    b.sell_id = optional_sell();
  } else if (kind == "sell") {
    b.kind = Booking::Kind::kSell;
    b.sell = sell_from(object_at(record, "sell"));
    b.sell_id = b.sell.client_order_id;
  } else if (kind == "sell_ended") {
    b.kind = Booking::Kind::kSellEnded;
    b.sell_id = text(record, "sell");
  } else {
    throw std::runtime_error("unknown kind " + kind);
  }
  return b;
}

void apply_booking(const Booking& b, BotState& state) {
  if (b.kind == Booking::Kind::kSell || b.kind == Booking::Kind::kSellEnded) return;
  state.balance = b.ledger.balance;
  state.bank = b.ledger.bank;
  state.harvests = b.ledger.harvests;
  state.total_trades = b.ledger.total_trades;
  state.wins = b.ledger.wins;
  state.losses = b.ledger.losses;
  state.realized_pnl = b.ledger.realized_pnl;
  auto& held = state.positions;
  const Position& subject = b.kind == Booking::Kind::kClose ? b.close.trade : b.position;
  const auto it = std::find_if(held.begin(), held.end(),
                               [&](const Position& p) { return same_position_key(p, subject); });
  switch (b.kind) {
    case Booking::Kind::kBuy:
      if (it == held.end()) held.push_back(b.position);
      break;
    case Booking::Kind::kClose:
      if (it != held.end()) held.erase(it);
      break;
    case Booking::Kind::kPartial:
      if (it != held.end()) {
        *it = b.position;
      } else {
        held.push_back(b.position);
      }
      break;
    default:
      break;
  }
}

}  // namespace quorvane
