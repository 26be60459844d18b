// Sale panel: a small till on the shell's script object. Items come by code (typed or
// scanned, then Enter) or by button; "支付" prints a receipt on the chosen USB printer
// (GBK text, cut), shows the total on the pole display, sends it to the customer display
// and logs every step with posLog. A sale whose receipt did not print stays until a
// receipt prints ("重新打印小票", or pay again).
(function () {
  "use strict";

  var catalogue = [
    { code: "1", barcode: "6901234567892", name: "矿泉水 550ml", price: 200 },
    { code: "2", barcode: "6902345678901", name: "全麦面包", price: 850 },
    { code: "3", barcode: "6903456789012", name: "苹果 1kg", price: 1280 },
    { code: "4", barcode: "6904567890123", name: "鲜牛奶 1L", price: 1390 },
    { code: "5", barcode: "6905678901234", name: "鸡蛋 10枚", price: 1560 },
    { code: "6", barcode: "6906789012345", name: "大米 5kg", price: 3990 }
  ];
  var lines = [];  // { item, qty }
  var receiptMissing = false;  // paid, but the receipt did not print
  var logToPage = window.tillDemo.log;

  function money(cents) { return (cents / 100).toFixed(2); }
  function total() { return lines.reduce(function (sum, l) { return sum + l.item.price * l.qty; }, 0); }
  function count() { return lines.reduce(function (sum, l) { return sum + l.qty; }, 0); }
  function value(id) { return document.getElementById(id).value; }

  function cc() {
    if (typeof window.__cc__ !== "object") throw new Error("__cc__ 不可用");
    return window.__cc__;
  }
  var dllReady = false;
  function device() {
    if (!dllReady) dllReady = cc().initDll() === true;
    return cc();
  }

  // Every step goes to the page's list and, once the library is there, to the log file.
  function step(text, failed) {
    logToPage(text, failed);
    try {
      device().posLog(new Date().toISOString() + " " + text + "\r\n");
    } catch (e) {
      logToPage("写日志失败：" + e, true);
    }
  }

  function find(code) {
    code = code.trim();
    for (var i = 0; i < catalogue.length; ++i)
      if (catalogue[i].code === code || catalogue[i].barcode === code) return catalogue[i];
    return null;
  }

  function add(item) {
    var line = lines.filter(function (l) { return l.item === item; })[0];
    if (line) line.qty += 1;
    else lines.push({ item: item, qty: 1 });
    step("添加 " + item.name + "，合计 " + money(total()));
    render();
  }

  function render() {
    var body = document.querySelector("#sale-lines tbody");
    body.innerHTML = "";
    lines.forEach(function (l, index) {
      var row = document.createElement("tr");
      [l.item.name, money(l.item.price), String(l.qty), money(l.item.price * l.qty)].forEach(function (text, i) {
        var cell = document.createElement("td");
        cell.textContent = text;
        if (i > 0) cell.className = "num";
        row.appendChild(cell);
      });
      var remove = document.createElement("button");
      remove.type = "button";
      remove.textContent = "删除";
      remove.addEventListener("click", function () {
        lines.splice(index, 1);
        step("删除 " + l.item.name + "，合计 " + money(total()));
        render();
      });
      var cell = document.createElement("td");
      cell.appendChild(remove);
      row.appendChild(cell);
      body.appendChild(row);
    });
    document.getElementById("sale-total").textContent = money(total());
    reprintButton.hidden = !(receiptMissing && lines.length);
  }

  // Display width of a text on a receipt: CJK characters take two columns.
  function width(text) {
    var w = 0;
    for (var i = 0; i < text.length; ++i) w += text.charCodeAt(i) > 0x7f ? 2 : 1;
    return w;
  }
  function pad(text, columns, right) {
    var fill = new Array(Math.max(0, columns - width(text)) + 1).join(" ");
    return right ? fill + text : text + fill;
  }

  function receiptText() {
    var out = ["        演示超市", "时间 " + new Date().toLocaleString("zh-CN"), "--------------------------------"];
    lines.forEach(function (l) {
      out.push(l.item.name);
      out.push(pad("  " + l.qty + " x " + money(l.item.price), 20) + pad(money(l.item.price * l.qty), 12, true));
    });
    out.push("--------------------------------");
    out.push(pad("件数 " + count(), 20) + pad("合计 " + money(total()), 12, true));
    out.push("", "        谢谢惠顾", "");
    return out.join("\n") + "\n";
  }

  // ESC @, the text in the printer's code page (text mode), feed three lines, cut.
  // Answers whether the whole receipt reached the printer.
  function printReceipt() {
    var port = value("usb-port");
    if (!port) {
      var ports = device().getUsbPort();
      port = typeof ports === "string" && ports ? ports.split(",")[0] : "";
    }
    if (!port) {
      step("打印小票：没有 USB 打印机", true);
      return false;
    }
    var h = device().createFile(port);
    if (typeof h !== "number" || h < 0) {
      step("打印小票：打开 " + port + " 失败", true);
      return false;
    }
    var ok = device().writeFile(h, "27,64", 2) === true &&
             device().writeFile(h, receiptText(), 0, true) === true &&
             device().writeFile(h, "27,100,3,29,86,66,0", 7) === true;
    device().closeHandle(h);
    step("打印小票 " + port + (ok ? "：已打印" : "：失败"), !ok);
    return ok;
  }

  function showOnPoleDisplay() {
    var port = value("serial-port");
    // true only when the text reached the display's port.
    var shown = device().customerScreen(port, Number(value("baud")) || 9600, 2, money(total())) === true;
    step("客显 " + port + (shown ? "：已显示 " : "：未显示 ") + money(total()), !shown);
  }

  function sendToCustomerDisplay() {
    var message = JSON.stringify({ msg_type: 1, total: money(total()), count: count() });
    var sent = device().sendOutMessage(message);
    step("发送到顾客屏 " + message + "：" + (sent === true ? "已送达" : String(sent)), sent !== true);
  }

  function pay() {
    if (!lines.length) return logToPage("没有商品", true);
    try {
      step("支付 开始，合计 " + money(total()));
      var printed = printReceipt();
      showOnPoleDisplay();
      sendToCustomerDisplay();
      if (printed) complete();
      else keepForReceipt();
    } catch (e) {
      logToPage("支付失败：" + e, true);
    }
  }

  function complete() {
    step("支付 完成，合计 " + money(total()));
    receiptMissing = false;
    lines = [];
    render();
  }

  // The sale stays, so its receipt can still be printed; Enter on the offered button prints.
  function keepForReceipt() {
    step("小票未打印，销售保留，可重新打印，合计 " + money(total()), true);
    receiptMissing = true;
    render();
    reprintButton.focus();
  }

  function reprint() {
    try {
      if (printReceipt()) complete();
      else keepForReceipt();
    } catch (e) {
      logToPage("重新打印失败：" + e, true);
    }
  }

  var reprintButton = document.getElementById("btn-reprint");
  reprintButton.addEventListener("click", reprint);
  var codeInput = document.getElementById("item-code");
  function addByCode() {
    var item = find(codeInput.value);
    if (item) add(item);
    else if (codeInput.value.trim()) logToPage("没有编码为 " + codeInput.value.trim() + " 的商品", true);
    codeInput.value = "";
    codeInput.focus();
  }
  codeInput.addEventListener("keydown", function (event) { if (event.key === "Enter") addByCode(); });
  document.getElementById("btn-add").addEventListener("click", addByCode);
  catalogue.forEach(function (item) {
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = item.code + " " + item.name + " " + money(item.price);
    button.addEventListener("click", function () { add(item); });
    document.getElementById("item-buttons").appendChild(button);
  });
  document.getElementById("btn-clear").addEventListener("click", function () {
    lines = [];
    receiptMissing = false;
    step("清空");
    render();
  });
  document.getElementById("btn-pay").addEventListener("click", pay);
  // F12 pays, as the pay key of a till keyboard.
  document.addEventListener("keydown", function (event) {
    if (event.key === "F12") {
      event.preventDefault();
      pay();
    }
  });

  window.tillDemo.sale = { add: function (code) { var i = find(code); if (i) add(i); return !!i; }, pay: pay, reprint: reprint,
                           total: function () { return money(total()); } };
  render();
})();
