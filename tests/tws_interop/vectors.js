"use strict";
// Known-good TWS API messages at server version 176, as escaped text: \xNN is one byte
// (always two hex digits), \\ a backslash, \" a double quote; every other character is itself.

const texts = {
  handshake: { size: 17, text: "API\\x00\\x00\\x00\\x00\\x09v100..176" },
  server_version_reply: { size: 30, text: "\\x00\\x00\\x00\\x1a176\\x0020240115 09:30:00 EST\\x00" },
  start_api: { size: 12, text: "\\x00\\x00\\x00\\x0871\\x002\\x001\\x00\\x00" },
  managed_accounts: { size: 19, text: "\\x00\\x00\\x00\\x0f15\\x001\\x00DU1234567\\x00" },
  next_valid_id: { size: 10, text: "\\x00\\x00\\x00\\x069\\x001\\x001\\x00" },
  err_2104: { size: 58, text: "\\x00\\x00\\x00\\x364\\x002\\x00-1\\x002104\\x00Market data farm connection is OK:usfarm\\x00\\x00" },
  err_2106: { size: 56, text: "\\x00\\x00\\x00\\x344\\x002\\x00-1\\x002106\\x00HMDS data farm connection is OK:ushmds\\x00\\x00" },
  err_2158: { size: 61, text: "\\x00\\x00\\x00\\x394\\x002\\x00-1\\x002158\\x00Sec-def data farm connection is OK:secdefnj\\x00\\x00" },
  err_326: { size: 101, text: "\\x00\\x00\\x00\\x614\\x002\\x00-1\\x00326\\x00Unable to connect as the client id is already in use. Retry with a unique client id.\\x00\\x00" },
  req_managed_accts: { size: 9, text: "\\x00\\x00\\x00\\x0517\\x001\\x00" },
  req_account_summary: { size: 60, text: "\\x00\\x00\\x00\\x3862\\x001\\x009001\\x00All\\x00NetLiquidation,TotalCashValue,BuyingPower\\x00" },
  req_account_summary_ledger: { size: 30, text: "\\x00\\x00\\x00\\x1a62\\x001\\x009002\\x00All\\x00$LEDGER:ALL\\x00" },
  cancel_account_summary: { size: 14, text: "\\x00\\x00\\x00\\x0a63\\x001\\x009001\\x00" },
  req_positions: { size: 9, text: "\\x00\\x00\\x00\\x0561\\x001\\x00" },
  cancel_positions: { size: 9, text: "\\x00\\x00\\x00\\x0564\\x001\\x00" },
  req_all_open_orders: { size: 9, text: "\\x00\\x00\\x00\\x0516\\x001\\x00" },
  req_ids: { size: 10, text: "\\x00\\x00\\x00\\x068\\x001\\x001\\x00" },
  req_pnl: { size: 23, text: "\\x00\\x00\\x00\\x1392\\x009003\\x00DU1234567\\x00\\x00" },
  cancel_pnl: { size: 12, text: "\\x00\\x00\\x00\\x0893\\x009003\\x00" },
  place_order_mkt: { size: 281, text: "\\x00\\x00\\x01\\x153\\x0042\\x000\\x00AAPL\\x00STK\\x00\\x000\\x00\\x00\\x00SMART\\x00\\x00USD\\x00\\x00\\x00\\x00\\x00BUY\\x0010\\x00MKT\\x00\\x00\\x00DAY\\x00\\x00DU1234567\\x00\\x000\\x00\\x001\\x000\\x000\\x000\\x000\\x000\\x000\\x000\\x00\\x000\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x000\\x00\\x00-1\\x000\\x00\\x00\\x000\\x00\\x00\\x000\\x000\\x00\\x000\\x00\\x00\\x00\\x00\\x00\\x000\\x00\\x00\\x00\\x00\\x000\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x000\\x00\\x00\\x000\\x000\\x00\\x00\\x000\\x00\\x000\\x000\\x000\\x000\\x00\\x001.797693135e+308\\x001.797693135e+308\\x001.797693135e+308\\x001.797693135e+308\\x001.797693135e+308\\x002147483647\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x000\\x000\\x000\\x00\\x00\\x00\\x000\\x00\\x00\\x00" },
  place_order_lmt: { size: 287, text: "\\x00\\x00\\x01\\x1b3\\x0043\\x000\\x00AAPL\\x00STK\\x00\\x000\\x00\\x00\\x00SMART\\x00\\x00USD\\x00\\x00\\x00\\x00\\x00SELL\\x005\\x00LMT\\x00187.25\\x00\\x00GTC\\x00\\x00DU1234567\\x00\\x000\\x00\\x001\\x000\\x000\\x000\\x000\\x000\\x000\\x000\\x00\\x000\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x000\\x00\\x00-1\\x000\\x00\\x00\\x000\\x00\\x00\\x000\\x000\\x00\\x000\\x00\\x00\\x00\\x00\\x00\\x000\\x00\\x00\\x00\\x00\\x000\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x000\\x00\\x00\\x000\\x000\\x00\\x00\\x000\\x00\\x000\\x000\\x000\\x000\\x00\\x001.797693135e+308\\x001.797693135e+308\\x001.797693135e+308\\x001.797693135e+308\\x001.797693135e+308\\x002147483647\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x000\\x000\\x000\\x00\\x00\\x00\\x000\\x00\\x00\\x00" },
  cancel_order: { size: 12, text: "\\x00\\x00\\x00\\x084\\x001\\x0042\\x00\\x00" },
  cancel_order_manual_time: { size: 29, text: "\\x00\\x00\\x00\\x194\\x001\\x0042\\x0020240115-15:30:00\\x00" },
  req_matching_symbols: { size: 17, text: "\\x00\\x00\\x00\\x0d81\\x009004\\x00AAPL\\x00" },
  req_contract_details: { size: 47, text: "\\x00\\x00\\x00\\x2b9\\x008\\x009005\\x000\\x00AAPL\\x00STK\\x00\\x000\\x00\\x00\\x00SMART\\x00\\x00USD\\x00\\x00\\x000\\x00\\x00\\x00\\x00" },
  req_contract_details_conid: { size: 42, text: "\\x00\\x00\\x00\\x269\\x008\\x009006\\x00265598\\x00\\x00\\x00\\x000\\x00\\x00\\x00SMART\\x00\\x00\\x00\\x00\\x000\\x00\\x00\\x00\\x00" },
  req_current_time: { size: 9, text: "\\x00\\x00\\x00\\x0549\\x001\\x00" },
  err_202: { size: 41, text: "\\x00\\x00\\x00\\x254\\x002\\x0042\\x00202\\x00Order Canceled - reason:\\x00\\x00" },
  err_10147: { size: 70, text: "\\x00\\x00\\x00\\x424\\x002\\x0043\\x0010147\\x00OrderId 43 that needs to be cancelled is not found.\\x00\\x00" },
  err_10148: { size: 95, text: "\\x00\\x00\\x00\\x5b4\\x002\\x0042\\x0010148\\x00OrderId 42 that needs to be cancelled cannot be cancelled, state: Cancelled.\\x00\\x00" },
  err_201_json: { size: 73, text: "\\x00\\x00\\x00\\x454\\x002\\x0044\\x00201\\x00Order rejected - reason:EXAMPLE\\x00{\\\"example\\\":\\\"opaque text\\\"}\\x00" },
  err_unicode: { size: 58, text: "\\x00\\x00\\x00\\x364\\x002\\x0045\\x00201\\x00Order rejected - reason:Ordre refus\\\\u00e9\\x00\\x00" },
  account_summary: { size: 53, text: "\\x00\\x00\\x00\\x3163\\x001\\x009001\\x00DU1234567\\x00NetLiquidation\\x00100000.00\\x00USD\\x00" },
  account_summary_ledger: { size: 48, text: "\\x00\\x00\\x00\\x2c63\\x001\\x009002\\x00DU1234567\\x00CashBalance\\x002500.50\\x00EUR\\x00" },
  account_summary_end: { size: 14, text: "\\x00\\x00\\x00\\x0a64\\x001\\x009001\\x00" },
  position: { size: 72, text: "\\x00\\x00\\x00\\x4461\\x003\\x00DU1234567\\x00265598\\x00AAPL\\x00STK\\x00\\x000.0\\x00\\x00\\x00NASDAQ\\x00USD\\x00AAPL\\x00NMS\\x0010\\x00150.25\\x00" },
  position_end: { size: 9, text: "\\x00\\x00\\x00\\x0562\\x001\\x00" },
  open_order: { size: 633, text: "\\x00\\x00\\x02\\x755\\x0042\\x00265598\\x00AAPL\\x00STK\\x00\\x000\\x00?\\x00\\x00SMART\\x00USD\\x00AAPL\\x00NMS\\x00BUY\\x0010\\x00MKT\\x000.0\\x000.0\\x00DAY\\x00\\x00DU1234567\\x00\\x000\\x00\\x001\\x001376327563\\x000\\x000\\x000\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x000\\x00\\x00-1\\x000\\x00\\x00\\x00\\x00\\x00\\x002147483647\\x000\\x000\\x000\\x00\\x003\\x000\\x000\\x00\\x000\\x000\\x00\\x000\\x00None\\x00\\x000\\x00\\x00\\x00\\x00?\\x000\\x000\\x00\\x000\\x000\\x00\\x00\\x00\\x00\\x00\\x000\\x000\\x000\\x002147483647\\x002147483647\\x00\\x00\\x000\\x00\\x00IB\\x000\\x000\\x00\\x000\\x000\\x00PreSubmitted\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x00\\x00\\x00\\x00\\x00\\x000\\x000\\x000\\x00None\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x000\\x00\\x00\\x00\\x000\\x001\\x000\\x000\\x000\\x00\\x00\\x000\\x00\\x00\\x00\\x00\\x00\\x00" },
  open_order_lmt_no_dn: { size: 620, text: "\\x00\\x00\\x02\\x685\\x0043\\x00265598\\x00AAPL\\x00STK\\x00\\x000\\x00?\\x00\\x00SMART\\x00USD\\x00AAPL\\x00NMS\\x00SELL\\x005\\x00LMT\\x00187.25\\x000.0\\x00GTC\\x00\\x00DU1234567\\x00\\x000\\x00\\x001\\x001376327563\\x000\\x000\\x000\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x000\\x00\\x00-1\\x000\\x00\\x00\\x00\\x00\\x00\\x002147483647\\x000\\x000\\x000\\x00\\x003\\x000\\x000\\x00\\x000\\x000\\x00\\x000\\x00\\x00\\x000\\x000\\x00\\x00\\x00\\x00\\x00\\x000\\x000\\x000\\x002147483647\\x002147483647\\x00\\x00\\x000\\x00\\x00IB\\x000\\x000\\x00\\x000\\x000\\x00PreSubmitted\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x00\\x00\\x00\\x00\\x00\\x000\\x000\\x000\\x00None\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x001.7976931348623157E308\\x000\\x00\\x00\\x00\\x000\\x001\\x000\\x000\\x000\\x00\\x00\\x000\\x00\\x00\\x00\\x00\\x00\\x00" },
  order_status: { size: 49, text: "\\x00\\x00\\x00\\x2d3\\x0042\\x00PreSubmitted\\x000\\x0010\\x000\\x001376327563\\x000\\x000\\x001\\x00\\x000\\x00" },
  order_status_cancelled: { size: 46, text: "\\x00\\x00\\x00\\x2a3\\x0042\\x00Cancelled\\x000\\x0010\\x000\\x001376327563\\x000\\x000\\x001\\x00\\x000\\x00" },
  open_order_end: { size: 9, text: "\\x00\\x00\\x00\\x0553\\x001\\x00" },
  execution_details: { size: 161, text: "\\x00\\x00\\x00\\x9d11\\x00-1\\x0042\\x00265598\\x00AAPL\\x00STK\\x00\\x000.0\\x00\\x00\\x00ISLAND\\x00USD\\x00AAPL\\x00NMS\\x000000e0d5.65a4f1b2.01.01\\x0020240115  09:31:02\\x00DU1234567\\x00ISLAND\\x00BOT\\x0010\\x00185.12\\x001376327563\\x001\\x000\\x0010\\x00185.12\\x00\\x00\\x00\\x00\\x002\\x00" },
  execution_details_end: { size: 14, text: "\\x00\\x00\\x00\\x0a55\\x001\\x009007\\x00" },
  commission_report: { size: 88, text: "\\x00\\x00\\x00\\x5459\\x001\\x000000e0d5.65a4f1b2.01.01\\x001.0\\x00USD\\x001.7976931348623157E308\\x001.7976931348623157E308\\x00\\x00" },
  pnl: { size: 30, text: "\\x00\\x00\\x00\\x1a94\\x009003\\x00-125.5\\x00312.75\\x000.0\\x00" },
  symbol_samples: { size: 103, text: "\\x00\\x00\\x00\\x6379\\x009004\\x002\\x00265598\\x00AAPL\\x00STK\\x00NASDAQ\\x00USD\\x004\\x00CFD\\x00OPT\\x00IOPT\\x00WAR\\x00APPLE INC\\x00\\x00-1\\x00\\x00BOND\\x00\\x00\\x000\\x00Apple Inc\\x00e1234567\\x00" },
  contract_details: { size: 468, text: "\\x00\\x00\\x01\\xd010\\x009005\\x00AAPL\\x00STK\\x00\\x000\\x00\\x00SMART\\x00USD\\x00AAPL\\x00NMS\\x00NMS\\x00265598\\x000.01\\x00\\x00ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AON,DAY,GTC,LMT,MKT,STP,STPLMT,TRAIL,WHATIF\\x00SMART,AMEX,NYSE,ARCA,ISLAND,BATS,IEX\\x001\\x000\\x00APPLE INC\\x00NASDAQ\\x00\\x00Technology\\x00Computers\\x00Computers\\x00US/Eastern\\x0020240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0400-20240116:2000\\x0020240113:CLOSED;20240114:CLOSED;20240115:CLOSED;20240116:0930-20240116:1600\\x00\\x00\\x001\\x00ISIN\\x00US0378331005\\x001\\x00\\x00\\x0026,26,26,26,26,26,26\\x00\\x00COMMON\\x000.0001\\x000.0001\\x00100\\x00" },
  contract_details_end: { size: 14, text: "\\x00\\x00\\x00\\x0a52\\x001\\x009005\\x00" },
  current_time: { size: 20, text: "\\x00\\x00\\x00\\x1049\\x001\\x001705329000\\x00" },
  order_bound: { size: 23, text: "\\x00\\x00\\x00\\x13100\\x001376327563\\x000\\x007\\x00" },
  req_mkt_data: { size: 51, text: "\\x00\\x00\\x00\\x2f1\\x0011\\x009010\\x000\\x00AAPL\\x00STK\\x00\\x000\\x00\\x00\\x00SMART\\x00\\x00USD\\x00\\x00\\x000\\x00\\x000\\x000\\x00\\x00" },
  req_mkt_data_snapshot: { size: 51, text: "\\x00\\x00\\x00\\x2f1\\x0011\\x009011\\x000\\x00AAPL\\x00STK\\x00\\x000\\x00\\x00\\x00SMART\\x00\\x00USD\\x00\\x00\\x000\\x00\\x001\\x000\\x00\\x00" },
  cancel_mkt_data: { size: 13, text: "\\x00\\x00\\x00\\x092\\x001\\x009010\\x00" },
  req_market_data_type: { size: 11, text: "\\x00\\x00\\x00\\x0759\\x001\\x003\\x00" },
  tick_req_params: { size: 26, text: "\\x00\\x00\\x00\\x1681\\x009010\\x000.01\\x009c0001\\x003\\x00" },
  market_data_type: { size: 16, text: "\\x00\\x00\\x00\\x0c58\\x001\\x009010\\x001\\x00" },
  tick_price: { size: 27, text: "\\x00\\x00\\x00\\x171\\x006\\x009010\\x001\\x00189.5\\x00100\\x001\\x00" },
  tick_size: { size: 21, text: "\\x00\\x00\\x00\\x112\\x006\\x009010\\x008\\x0012345\\x00" },
  tick_string: { size: 28, text: "\\x00\\x00\\x00\\x1846\\x006\\x009010\\x0045\\x001705329000\\x00" },
  tick_generic: { size: 19, text: "\\x00\\x00\\x00\\x0f45\\x006\\x009010\\x0049\\x000\\x00" },
  tick_snapshot_end: { size: 14, text: "\\x00\\x00\\x00\\x0a57\\x001\\x009011\\x00" },
  err_354: { size: 115, text: "\\x00\\x00\\x00\\x6f4\\x002\\x009012\\x00354\\x00Requested market data is not subscribed.Delayed market data is available.TSLA NASDAQ.NMS/TOP/ALL\\x00\\x00" },
  err_10167: { size: 93, text: "\\x00\\x00\\x00\\x594\\x002\\x009013\\x0010167\\x00Requested market data is not subscribed. Displaying delayed market data.\\x00\\x00" },
};

function decode(text) {
  const bytes = [];
  for (let i = 0; i < text.length; ) {
    if (text[i] === "\\" && text[i + 1] === "x") {
      bytes.push(parseInt(text.slice(i + 2, i + 4), 16));
      i += 4;
    } else if (text[i] === "\\") {
      bytes.push(text.charCodeAt(i + 1));
      i += 2;
    } else {
      bytes.push(text.charCodeAt(i));
      i += 1;
    }
  }
  return Buffer.from(bytes);
}

const vectors = {};
for (const [name, { size, text }] of Object.entries(texts)) {
  const bytes = decode(text);
  if (bytes.length !== size) {
    throw new Error(`vector ${name}: ${bytes.length} bytes, expected ${size}`);
  }
  vectors[name] = bytes;
}

module.exports = { vectors };
