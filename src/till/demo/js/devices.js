// Device panel: each button calls the shell's script object and logs its answer.
(function () {
  "use strict";

  var add = window.tillDemo.addDeviceControl;
  function value(id) { return document.getElementById(id).value; }
  function fill(id, items) {
    var select = document.getElementById(id);
    select.innerHTML = "";
    items.forEach(function (item) {
      var option = document.createElement("option");
      option.textContent = item;
      select.appendChild(option);
    });
  }
  function cc() {
    if (typeof window.__cc__ !== "object") throw new Error("__cc__ 不可用");
    return window.__cc__;
  }

  add("初始化设备库", function () { return cc().initDll(); });

  add("USB 端口", function () {
    var ports = cc().getUsbPort();
    fill("usb-port", typeof ports === "string" && ports ? ports.split(",") : []);
    return ports === undefined ? "（没有 USB 打印机）" : ports;
  });

  // ESC @, the text in the printer's code page, feed, cut.
  add("打印测试小票", function () {
    var h = cc().createFile(value("usb-port"));
    if (typeof h !== "number" || h < 0) return "打开端口失败：" + h;
    var lines = "演示小票\n商品    数量    金额\n苹果    2       12.50\n合计            12.50\n";
    var ok = cc().writeFile(h, "27,64", 2) === true &&
             cc().writeFile(h, lines, 0, true) === true &&
             cc().writeFile(h, "27,100,3,29,86,66,0", 7) === true;
    cc().closeHandle(h);
    return ok ? "已打印" : "打印失败";
  });

  add("打印机列表", function () {
    var names = cc().enumPrinterNames();
    fill("printer-name", typeof names === "string" ? names.split("\r\n").filter(Boolean) : []);
    return names === "" ? "（没有打印机）" : names;
  });

  add("原始打印", function () {
    return cc().rawPrint(value("printer-name"), "\x1b@演示小票\n合计 12.50\n\n\n\x1dVB\x00");
  });

  add("大华秤读数", function () { return cc().scaleDahuaGetWeight(value("serial-port"), Number(value("baud"))); });
  add("顶尖秤读数", function () { return cc().scaleDjGetWeight(value("serial-port"), Number(value("baud"))); });
  add("秤清零", function () { return cc().scaleClear(); });

  add("客显显示金额", function () {
    return cc().customerScreen(value("serial-port"), Number(value("baud")), 2, value("message"));
  });

  add("编码与解码", function () {
    var text = value("message"), key = "demo-key";
    var coded = cc().encodeData(text, key);
    return coded + " → " + cc().decodeData(coded, key);
  });

  add("写日志", function () { cc().posLog("演示日志 " + new Date().toISOString()); return "已写入"; });

  add("机器信息", function () {
    return ["内存 " + cc().getMemorySize() + " MiB", "磁盘 " + cc().getDiskSize() + " GiB",
            "CPU " + cc().getCpuID(), "MAC " + cc().getMacAddr(), "大写锁定 " + cc().isCapsLock(),
            "第二显示器 " + cc().checkDoubleMonitor()].join("，");
  });

  add("发送到客显", function () { return cc().sendOutMessage(value("message")); });
})();
